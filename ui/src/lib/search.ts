// What the search answer holds and how its hits are written, for the Find
// files view and the tray panel alike.
import type { SearchHit, SearchResult } from "../api/types";

// The file manager's own word on this desktop.
export const SHOW_IN_FILES = "Show in Files";

// The longest query the core searches; the search and ask boxes stop there.
export const QUERY_MAX_CHARS = 1000;

// The pause after the last keystroke before Find files searches.
export const FIND_DELAY_MS = 150;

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

// The answer as far as it can be read: anything that is not a list counts as
// none, and hits without a path are dropped.
// "Imported 3 events. 2 skipped (recurring, …)."
export function importedText({ imported, skipped }: { imported: number; skipped: number }): string {
  const text = `Imported ${imported} ${imported === 1 ? "event" : "events"}.`;
  return skipped > 0 ? `${text} ${skipped} skipped (recurring, cancelled, named time zone, or invalid entries).` : text;
}

// "{title} · {start as local date and time}".
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// A meeting's start as the core writes it in the "Modified before" reading
// ("05 Mar 2025 14:00", local time), so the list and the reading agree.
export function meetingTime(seconds: number): string {
  const at = new Date(seconds * 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(at.getDate())} ${MONTHS[at.getMonth()]} ${at.getFullYear()} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

export function eventLabel(event: { title: string; starts: number }): string {
  return `${event.title} · ${meetingTime(event.starts)}`;
}

export function readSearchResult(answer: unknown): SearchResult {
  const record = (answer ?? {}) as { hits?: unknown; interpreted?: unknown };
  const hits = Array.isArray(record.hits)
    ? (record.hits as SearchHit[]).filter((hit) => hit && typeof hit.path === "string")
    : [];
  const interpreted = Array.isArray(record.interpreted)
    ? (record.interpreted as unknown[]).filter((line): line is string => typeof line === "string")
    : [];
  return { interpreted, hits };
}

// The note the core gives a file it moved, in place of a text excerpt.
export function isMovedNote(snippet: string | null | undefined): boolean {
  return !!snippet && snippet.startsWith("Moved here from ");
}

// The accent chip of a hit: its project, else its vendor.
export function hitTag(hit: Pick<SearchHit, "project" | "vendor">): string | null {
  return hit.project || hit.vendor || null;
}
