// How paths, sizes, times, counts and confidences are written everywhere in
// the page. Pure functions; the home folder is set once at start-up.

let homeFolder = "";

export function setHomeFolder(home: string) {
  homeFolder = home.replace(/[\\/]+$/, "");
}

export function getHomeFolder(): string {
  return homeFolder;
}

const SEPARATORS = /[\\/]/;

function splitParts(path: string): string[] {
  return path.split(SEPARATORS).filter((part) => part.length > 0);
}

// Inside the home folder by whole components, so /home/ann2 is not under /home/ann.
function underHome(path: string): boolean {
  if (!homeFolder) return false;
  if (path === homeFolder) return true;
  return path.startsWith(homeFolder) && SEPARATORS.test(path.charAt(homeFolder.length));
}

export function tildeForm(path: string): string {
  return underHome(path) ? "~" + path.slice(homeFolder.length) : path;
}

// The names of the folders from the home folder down to `path` (none for the
// home folder itself); null for a path outside it.
export function namesBelowHome(path: string): string[] | null {
  return underHome(path) ? splitParts(path.slice(homeFolder.length)) : null;
}

export function crumbs(path: string): string {
  const parts = namesBelowHome(path);
  if (parts === null) return path;
  return parts.length > 0 ? parts.join(" › ") : "Home";
}

export function baseName(path: string): string {
  const parts = splitParts(path);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export function parentPath(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  if (cut <= 0) return "/";
  const parent = trimmed.slice(0, cut).replace(/[\\/]+$/, "");
  return parent.length > 0 ? parent : "/";
}

export function shortPath(path: string, n = 3): string {
  const tilde = tildeForm(path);
  const parts = splitParts(tilde);
  if (parts.length <= n + 1) return tilde;
  return "…/" + parts.slice(-n).join("/");
}

const SIZE_UNITS = ["KB", "MB", "GB", "TB"];

export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${Math.max(0, Math.round(bytes || 0))} B`;
  let value = bytes;
  let unit = -1;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${SIZE_UNITS[unit]}`;
}

export function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

export function formatDate(when: number | Date): string {
  const date = typeof when === "number" ? new Date(when * 1000) : when;
  return new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", year: "numeric" }).format(date);
}

export function formatDateTime(seconds: number): string {
  return new Intl.DateTimeFormat(undefined, {
    day: "numeric",
    month: "short",
    hour: "numeric",
    minute: "2-digit",
  }).format(new Date(seconds * 1000));
}

// A calendar day "%Y-%m-%d" as a local date.
export function parseDay(day: string): Date {
  const [y, m, d] = day.split("-").map((part) => Number(part));
  return new Date(y, (m || 1) - 1, d || 1);
}

export function relativeTime(seconds: number | null | undefined, now: number = nowSeconds()): string {
  if (!seconds) return "never";
  const ago = Math.max(0, now - seconds);
  if (ago < 45) return "just now";
  if (ago < 3600) return `${Math.round(ago / 60)} min ago`;
  if (ago < 86400) return `${Math.round(ago / 3600)} h ago`;
  if (ago < 604800) return `${Math.round(ago / 86400)} d ago`;
  return formatDate(seconds);
}

export function count(n: number, singular: string, plural?: string): string {
  return `${n.toLocaleString()} ${n === 1 ? singular : (plural ?? singular + "s")}`;
}

export type Band = "high" | "good" | "ask" | "low";

export function confidenceBand(value: number): Band {
  if (value >= 95) return "high";
  if (value >= 75) return "good";
  if (value >= 50) return "ask";
  return "low";
}

export const BAND_LABELS: Record<Band, string> = { high: "Sure", good: "Likely", ask: "Unsure", low: "Weak" };

export function titleCase(text: string): string {
  return text.replace(/(^|\s)(\S)/g, (_, space: string, letter: string) => space + letter.toUpperCase());
}

// Linux names the Movies folder Videos; both are taken off like the others.
const LABEL_ROOTS = /^~[\\/](Documents|Desktop|Pictures|Movies|Videos|Music|Downloads)[\\/]/;

export function destinationLabel(path: string): string {
  return tildeForm(path).replace(LABEL_ROOTS, "");
}

// "~" and "~/…" typed by the user, as full paths once the home folder is known.
export function expandTilde(path: string): string {
  if (!homeFolder) return path;
  if (path === "~") return homeFolder;
  if (path.startsWith("~/")) return homeFolder + path.slice(1);
  return path;
}
