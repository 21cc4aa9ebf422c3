// Filtering and grouping of the Review, Cleanup and History lists.
import type { Proposal, Session } from "../api/types";
import { confidenceBand } from "./format";

export type ConfidenceFilter = "all" | "good" | "ask";

export function filterByConfidence(proposals: Proposal[], filter: ConfidenceFilter): Proposal[] {
  if (filter === "all") return proposals;
  if (filter === "ask") return proposals.filter((p) => confidenceBand(p.confidence) === "ask");
  return proposals.filter((p) => confidenceBand(p.confidence) !== "ask");
}

// The proposals for files from `folder` or anything below it, by whole components.
export function fromFolder(proposals: Proposal[], folder: string): Proposal[] {
  const base = folder.replace(/\/+$/, "");
  return proposals.filter((p) => p.src === base || p.src.startsWith(`${base}/`));
}

export interface ProposalGroup {
  category: string;
  proposals: Proposal[];
}

// By category, largest first; equal sizes keep the order their category first appears in.
export function groupByCategory(proposals: Proposal[]): ProposalGroup[] {
  const groups: ProposalGroup[] = [];
  const index = new Map<string, ProposalGroup>();
  for (const p of proposals) {
    let group = index.get(p.category);
    if (!group) {
      group = { category: p.category, proposals: [] };
      index.set(p.category, group);
      groups.push(group);
    }
    group.proposals.push(p);
  }
  return groups
    .map((group, order) => ({ group, order }))
    .sort((a, b) => b.group.proposals.length - a.group.proposals.length || a.order - b.order)
    .map(({ group }) => group);
}

// A new set, so React sees the change: `id` taken out if it was in, else added.
export function toggled(set: Set<string>, id: string): Set<string> {
  const next = new Set(set);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

export function distinctKeys(proposals: Proposal[]): string[] {
  return [...new Set(proposals.map((p) => p.prefKey))];
}

export type HistoryFilter = "all" | "auto" | "manual" | "trash" | "undone";

export const HISTORY_FILTERS: { value: HistoryFilter; label: string }[] = [
  { value: "all", label: "All activity" },
  { value: "auto", label: "Automatic moves" },
  { value: "manual", label: "Approved moves" },
  { value: "trash", label: "Moved to the Trash" },
  { value: "undone", label: "Undone batches" },
];

export function isUndone(session: Session): boolean {
  return session.revertedCount === session.actionCount;
}

// What a session's undo left, after its counts: " · 255 undone · 11 stayed:
// moved again since by a later batch"; "" unless some but not all of it is undone.
export function undoneCountsText(session: Session): string {
  if (session.revertedCount === 0 || isUndone(session)) return "";
  const movedOn = session.movedOnCount ?? 0;
  const stayed = movedOn > 0 ? ` · ${movedOn} stayed: moved again since by a later batch` : "";
  return ` · ${session.revertedCount} undone${stayed}`;
}

export function filterSessions(sessions: Session[], filter: HistoryFilter): Session[] {
  switch (filter) {
    case "auto":
      return sessions.filter((s) => s.kind === "auto");
    case "manual":
      return sessions.filter((s) => s.kind !== "auto" && s.kind !== "trash");
    case "trash":
      return sessions.filter((s) => s.kind === "trash");
    case "undone":
      return sessions.filter(isUndone);
    default:
      return sessions;
  }
}

function dayStart(seconds: number): Date {
  const date = new Date(seconds * 1000);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

export function dayHeading(seconds: number, now: number): string {
  const day = dayStart(seconds);
  const today = dayStart(now);
  const diff = Math.round((today.getTime() - day.getTime()) / 86_400_000);
  if (diff === 0) return "Today";
  if (diff === 1) return "Yesterday";
  return new Intl.DateTimeFormat(undefined, { day: "numeric", month: "long", year: "numeric" }).format(day);
}

// Sessions by the local day they started; days and sessions in the list's own order.
export function groupByDay(sessions: Session[], now: number): { heading: string; sessions: Session[] }[] {
  const days = new Map<number, { heading: string; sessions: Session[] }>();
  for (const session of sessions) {
    const key = dayStart(session.startedAt).getTime();
    let day = days.get(key);
    if (!day) {
      day = { heading: dayHeading(session.startedAt, now), sessions: [] };
      days.set(key, day);
    }
    day.sessions.push(session);
  }
  return [...days.values()];
}
