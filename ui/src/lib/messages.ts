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
  return {
    text: `Moved ${count(result.done, "file")}.${skipped}`,
    error: result.done === 0 && result.failed.length > 0,
  };
}

export function putEverythingBackText(result: UndoResult): { text: string; error: boolean } {
  let text = `Restored ${count(result.restored, "file")} — they're waiting in Review.`;
  if (result.failed.length > 0) {
    text += ` ${result.failed.length} couldn't be restored (${result.failed[0].reason}).`;
  }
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
    text: `Restored ${count(result.restored, "file")}. They're back in Review — use “Organize again” any time.`,
    error,
  };
}
