// Toast texts that depend on command answers, kept apart so they can be checked.
import type { ApplyResult, NamedReason, PassStats, UndoResult } from "../api/types";
import { count } from "./format";

// What a pass the user asked for left alone, naming the first file and why,
// to follow the pass's own sentence; "" when it left nothing alone.
export function leftAloneText(skipped: NamedReason[] | null | undefined): string {
  const first = skipped?.[0];
  if (!skipped || !first) return "";
  const reason = first.reason.replace(/[.!]$/, "");
  if (skipped.length === 1) return ` “${first.name}” was left alone: ${reason}.`;
  return ` ${count(skipped.length, "file")} left alone, among them “${first.name}”: ${reason}.`;
}

export function organizedEventText(stats: Pick<PassStats, "autoApplied" | "review">): string {
  const { autoApplied, review } = stats;
  if (autoApplied === 0 && review === 0) return "Those items already look tidy.";
  const waiting = review > 0 ? ` · ${review} waiting in Review` : "";
  return `Organized ${autoApplied} item${autoApplied === 1 ? "" : "s"}${waiting}.`;
}

export function passDoneText(stats: Pick<PassStats, "autoApplied" | "review" | "duplicates" | "cleanup">): string {
  const parts: string[] = [];
  if (stats.autoApplied > 0) parts.push(`organized ${count(stats.autoApplied, "file")}`);
  if (stats.review > 0) parts.push(`${stats.review} to review`);
  const cleanup = stats.duplicates + stats.cleanup;
  if (cleanup > 0) parts.push(`${cleanup} cleanup ideas`);
  return parts.length > 0 ? `Done — ${parts.join(", ")}.` : "You're all caught up — nothing new to organize.";
}

// Review's move toast; an error when nothing moved and something failed.
export function movedText(result: ApplyResult): { text: string; error: boolean } {
  const skipped =
    result.failed.length > 0 ? ` ${result.failed.length} skipped: ${result.failed[0].reason}` : "";
  const kept = result.kept ?? 0;
  const moved = result.done - kept;
  let done = `Moved ${count(moved, "file")}.`;
  if (kept > 0) {
    const here = `Kept ${count(kept, "file")} where ${kept === 1 ? "it is" : "they are"}.`;
    done = moved > 0 ? `${done} ${here}` : here;
  }
  return {
    text: `${done}${skipped}`,
    error: result.done === 0 && result.failed.length > 0,
  };
}

// Where the restored files wait when some are not in Review, counted from
// what the store holds after the undo ("67 are waiting in Review, 4 in
// Cleanup"); null when all of them are in Review, or when the answer names no
// place, so that the caller says "waiting in Review".
function restoredElsewhere({ review, cleanup, untouched }: UndoResult): string | null {
  const files = review + cleanup + untouched;
  if (files === 0 || (cleanup === 0 && untouched === 0)) return null;
  const one = files === 1;
  if (cleanup === files) return `${one ? "it's" : "they're"} waiting in Cleanup`;
  if (untouched === files) return `${one ? "it stays where it is" : "they stay where they are"}, with nothing to suggest`;
  const verb = (n: number) => (n === 1 ? "is" : "are");
  const parts: string[] = [];
  if (review > 0) parts.push(`${review} ${verb(review)} waiting in Review`);
  if (cleanup > 0) parts.push(review > 0 ? `${cleanup} in Cleanup` : `${cleanup} ${verb(cleanup)} waiting in Cleanup`);
  if (untouched > 0) parts.push(`${untouched} ${untouched === 1 ? "stays where it is" : "stay where they are"}`);
  return parts.join(", ");
}

// "Restored 71 files — 67 are waiting in Review, 4 in Cleanup.", or the
// caller's own sentence about Review when every file is there.
function restoredText(result: UndoResult, inReview: (one: boolean) => string): string {
  const where = restoredElsewhere(result);
  const files = count(result.restored, "file");
  return where ? `Restored ${files} — ${where}.` : `Restored ${files}${inReview(result.restored === 1)}`;
}

// What an undo could not put back, naming the first reason, to follow the
// toast's own sentence; "" when everything came back.
function notRestoredText(result: UndoResult): string {
  if (result.failed.length === 0) return "";
  return ` ${result.failed.length} couldn't be restored (${result.failed[0].reason}).`;
}

// Home's undo of the last batch.
export function lastBatchUndoneText(result: UndoResult): string {
  const restored = restoredText(result, (one) =>
    one
      ? " — it's waiting in Review if you want it organized again."
      : " — they're waiting in Review if you want them organized again.",
  );
  return restored + notRestoredText(result);
}

// The undo of setup's first tidy-up.
export function firstTidyUpUndoneText(result: UndoResult): string {
  return `Restored ${count(result.restored, "file")}. Vantoli will leave them be.${notRestoredText(result)}`;
}

export function putEverythingBackText(result: UndoResult): { text: string; error: boolean } {
  const text = restoredText(result, (one) => ` — ${one ? "it's" : "they're"} waiting in Review.`) + notRestoredText(result);
  return { text, error: result.restored === 0 && result.failed.length > 0 };
}

export function reorganizedText(result: ApplyResult): { text: string; error: boolean } {
  if (result.done === 0) {
    if (result.failed.length > 0) return { text: result.failed[0].reason, error: true };
    return { text: "Those files are no longer where undo put them.", error: true };
  }
  const skipped =
    result.failed.length > 0 ? ` ${result.failed.length} skipped: ${result.failed[0].reason}` : "";
  return { text: `Organized ${count(result.done, "file")} again.${skipped}`, error: false };
}

export function sessionUndoneText(result: UndoResult, trash: boolean): { text: string; error: boolean } {
  const error = result.restored === 0 && result.failed.length > 0;
  if (result.failed.length > 0) {
    return {
      text: `Restored ${result.restored}; ${result.failed.length} couldn't be restored (${result.failed[0].reason}).`,
      error,
    };
  }
  if (trash) {
    return {
      text:
        result.restored === 1
          ? `Put back ${count(1, "item")} where it was.`
          : `Put back ${count(result.restored, "item")} where they were.`,
      error,
    };
  }
  return {
    text: restoredText(result, (one) => `. ${one ? "It's" : "They're"} back in Review — use “Organize again” any time.`),
    error,
  };
}
