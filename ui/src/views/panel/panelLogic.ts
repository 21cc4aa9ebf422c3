// The tray panel's pure pieces: where a file is, which search hits it lists
// and how the arrow keys move through them.
import type { SearchHit } from "../../api/types";
import { readSearchResult } from "../../lib/search";

export const MAX_HITS = 7;
export const SEARCH_DELAY_MS = 140;

// The folder a file is in, by its last two components in tilde form:
// "~/Documents/Invoices/a.pdf" → "Documents › Invoices".
export function whereItIs(tildeFolder: string): string {
  return tildeFolder
    .split(/[\\/]/)
    .filter((part) => part.length > 0)
    .slice(-2)
    .join(" › ");
}

// The search answer's hits that still exist, at most seven.
export function listedHits(answer: unknown): SearchHit[] {
  return readSearchResult(answer)
    .hits.filter((hit) => hit.exists === true)
    .slice(0, MAX_HITS);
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
