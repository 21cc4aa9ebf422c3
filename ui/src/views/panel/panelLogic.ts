// The tray panel's pure pieces: which icon a file name gets, where a file
// is, which search hits it lists and how the arrow keys move through them.
export const MAX_HITS = 7;
export const SEARCH_DELAY_MS = 140;

const KIND_BY_EXTENSION: Record<string, string> = {};
const KIND_LISTS: [string, string[]][] = [
  ["pdf", ["pdf"]],
  ["document", ["doc", "docx", "odt", "rtf", "txt", "md", "pages"]],
  ["spreadsheet", ["xls", "xlsx", "csv", "ods", "numbers"]],
  ["presentation", ["ppt", "pptx", "key", "odp"]],
  ["image", ["png", "jpg", "jpeg", "heic", "gif", "webp", "tif", "tiff", "bmp", "svg"]],
  ["video", ["mp4", "mov", "mkv", "avi", "webm"]],
  ["audio", ["mp3", "wav", "m4a", "aac", "flac"]],
  ["archive", ["zip", "rar", "7z", "tar", "gz"]],
  ["installer", ["dmg", "pkg", "exe", "msi"]],
];
for (const [kind, extensions] of KIND_LISTS) for (const ext of extensions) KIND_BY_EXTENSION[ext] = kind;

// The kind of a file by the text after the last dot of its name; a name
// without a dot (README) is "other".
export function kindByName(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? "";
  const dot = base.lastIndexOf(".");
  if (dot < 0) return "other";
  return KIND_BY_EXTENSION[base.slice(dot + 1).toLowerCase()] ?? "other";
}

// The folder a file is in, by its last two components in tilde form:
// "~/Documents/Invoices/a.pdf" → "Documents › Invoices".
export function whereItIs(tildeFolder: string): string {
  return tildeFolder
    .split(/[\\/]/)
    .filter((part) => part.length > 0)
    .slice(-2)
    .join(" › ");
}

export interface PanelHit {
  path: string;
  name: string;
  kind: string;
  snippet?: string | null;
  exists: boolean;
}

// The search answer's hits that still exist, at most seven. Anything that is
// not a list of hits counts as none.
export function listedHits(answer: unknown): PanelHit[] {
  const hits = (answer as { hits?: unknown } | null)?.hits;
  if (!Array.isArray(hits)) return [];
  return (hits as PanelHit[]).filter((hit) => hit && hit.exists === true).slice(0, MAX_HITS);
}

// The selection after an arrow key: within the list, never past its ends.
export function moveSelection(selected: number, key: "ArrowDown" | "ArrowUp", count: number): number {
  if (count === 0) return 0;
  const next = key === "ArrowDown" ? selected + 1 : selected - 1;
  return Math.min(count - 1, Math.max(0, next));
}

// The note after "Tidy up now".
export function tidyNote(stats: { autoApplied: number; review: number }): string {
  if (stats.autoApplied === 0 && stats.review === 0) return "Everything's already tidy.";
  const files = `${stats.autoApplied.toLocaleString()} ${stats.autoApplied === 1 ? "file" : "files"}`;
  const review = stats.review > 0 ? ` · ${stats.review.toLocaleString()} to review` : "";
  return `Organized ${files}${review}.`;
}
