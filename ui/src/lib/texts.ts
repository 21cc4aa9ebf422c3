// Sentences the rows build from records: dated documents, why a file was left
// where it is, and the learned-key labels.
import type { Action, Deadline, WaitingItem } from "../api/types";
import { baseName, count, namesBelowHome, parentPath, tildeForm, titleCase } from "./format";

export function daySpan(days: number): string {
  if (days >= 730) return `${Math.floor(days / 365)} years`;
  if (days >= 60) return `${Math.round(days / 30.4)} months`;
  return `${days} days`;
}

export function dueWhen(daysLeft: number): string {
  if (daysLeft < -1) return `${daySpan(-daysLeft)} ago`;
  if (daysLeft === -1) return "yesterday";
  if (daysLeft === 0) return "today";
  if (daysLeft === 1) return "tomorrow";
  return `in ${daySpan(daysLeft)}`;
}

const VERBS: Record<string, [past: string, future: string]> = {
  due: ["was due", "is due"],
  renewal: ["was due for renewal", "renews"],
  warranty: ["warranty ended", "warranty ends"],
  expiry: ["expired", "expires"],
};

// What a date is about, with the sender of a bill when the core knows it.
export function dateName(d: Pick<Deadline, "what" | "label">): string {
  return d.label || d.what;
}

// The toast after marking a date paid or done.
export function markedDoneText(d: Pick<Deadline, "kind" | "what" | "label">): string {
  const name = dateName(d);
  if (d.kind !== "due") return `Done — no more reminders for ${name}.`;
  const lowered = name.startsWith(d.what) ? d.what.toLowerCase() + name.slice(d.what.length) : name;
  return `Marked paid — no more reminders for ${lowered}.`;
}

export function deadlineSentence(d: Pick<Deadline, "kind" | "what" | "daysLeft" | "label">): string {
  const when = dueWhen(d.daysLeft);
  const past = d.daysLeft < 0;
  if (d.kind === "warranty" && d.what === "Warranty") return `Warranty ${past ? "ended" : "ends"} ${when}`;
  const verbs = VERBS[d.kind] ?? VERBS.due;
  return `${dateName(d)} ${past ? verbs[0] : verbs[1]} ${when}`;
}

export type Urgency = "overdue" | "due-soon" | null;

export function deadlineUrgency(d: Pick<Deadline, "kind" | "daysLeft" | "done">): Urgency {
  if (d.done) return null;
  if (d.daysLeft >= -60 && d.daysLeft <= -1 && (d.kind === "due" || d.kind === "renewal")) return "overdue";
  if (d.daysLeft >= 0 && d.daysLeft <= 7) return "due-soon";
  return null;
}

export function deadlinePeriod(daysLeft: number): "past" | "soon" | "later" {
  if (daysLeft < 0) return "past";
  if (daysLeft <= 30) return "soon";
  return "later";
}

export function doneLabel(d: Pick<Deadline, "kind" | "what">): string {
  if (d.what.startsWith("Payment from ")) return "Received";
  if (d.kind === "due") return "Paid";
  return "Done";
}

// Home's short form of an overdue date: "Expired 3 days ago".
export function overdueShort(d: Pick<Deadline, "kind" | "daysLeft">): string {
  const word = d.kind === "expiry" ? "Expired" : d.kind === "warranty" ? "Ended" : "Due";
  const when = d.daysLeft === -1 ? "yesterday" : `${-d.daysLeft} days ago`;
  return `${word} ${when}`;
}

// The due banner: the dates it lists and the words above them. Each count is
// the length of the list it heads, so the banner never counts a date it does
// not list (the status's counts are read at another moment and may differ).
export function dueSummary(listed: Deadline[]): { overdue: Deadline[]; soon: Deadline[]; rows: Deadline[]; text: string } {
  const rows = urgentDates(listed);
  const overdue = rows.filter((d) => deadlineUrgency(d) === "overdue");
  const soon = rows.filter((d) => deadlineUrgency(d) === "due-soon");
  const text = [overdue.length > 0 ? `${overdue.length} overdue` : "", soon.length > 0 ? `${soon.length} due this week` : ""]
    .filter(Boolean)
    .join(" · ");
  return { overdue, soon, rows, text };
}

// The dates with an urgency, most pressing first.
export function urgentDates(dates: Deadline[]): Deadline[] {
  return dates.filter((d) => deadlineUrgency(d) !== null).sort((a, b) => a.daysLeft - b.daysLeft);
}

function localMidnight(seconds: number): number {
  const date = new Date(seconds * 1000);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

// When something planned for Unix time `t` happens, seen from `now`.
export function whenText(t: number, now: number): string {
  const ahead = t - now;
  if (ahead < 60) return "in a moment";
  if (ahead < 3600) return `in ${Math.round(ahead / 60)} min`;
  const date = new Date(t * 1000);
  const time = `${date.getHours()}:${String(date.getMinutes()).padStart(2, "0")}`;
  const days = Math.round((localMidnight(t) - localMidnight(now)) / 86_400_000);
  if (days === 0) return `at ${time}`;
  if (days === 1) return `tomorrow at ${time}`;
  return `on ${new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short" }).format(date)}`;
}

// The two folders above a file, for "you already have it in …". The home
// folder is no folder name to show: below it only the folders inside count.
function twoFoldersAbove(path: string): string {
  const folder = parentPath(path);
  const below = namesBelowHome(folder);
  if (below !== null) return below.length > 0 ? below.slice(-2).join(" › ") : "your home folder";
  const upper = parentPath(folder);
  const names = [baseName(upper), baseName(folder)].filter((n) => n && n !== "/");
  return names.join(" › ");
}

const ORIGINAL_LIVES_IN = "Original lives in ";

// A reason as a row shows it: the folder a duplicate's original lives in is
// written ~/… like every other path on the page (the core gives it whole).
export function shownReason(reason: string): string {
  if (!reason.startsWith(ORIGINAL_LIVES_IN)) return reason;
  return ORIGINAL_LIVES_IN + tildeForm(reason.slice(ORIGINAL_LIVES_IN.length));
}

export function whyLeft(item: Pick<WaitingItem, "kind" | "reason" | "other" | "until">, now: number): string {
  switch (item.kind) {
    case "duplicate": {
      const place = item.other ? twoFoldersAbove(item.other) : "another folder";
      const later = item.until ? ` · this copy goes to the Archive ${whenText(item.until, now)}` : "";
      return `You already have it in ${place}${later}`;
    }
    case "installer":
      return `An installer — left so you can install it${item.until ? ` · filed ${whenText(item.until, now)}` : ""}`;
    case "cameBack":
      return "Came back right after it was moved — another app needs it here, so it stays";
    case "unsure":
      return "Vantoli isn't sure where this belongs, so it's left for you";
    case "failed":
      return `Couldn't move it: ${item.reason.replace(/\.$/, "")}. Vantoli tries again with the next check`;
    default:
      return item.reason;
  }
}

// What a batch did with the files it still holds, by what happened to them:
// "3 files organized · 2 files set aside". Files set aside in the archive or
// moved to the Trash were not organized, so they are named for what they are.
export function batchSummary(actions: Pick<Action, "kind" | "revertedAt">[]): string {
  const standing = actions.filter((a) => a.revertedAt == null);
  const of = (...kinds: string[]) => standing.filter((a) => kinds.includes(a.kind)).length;
  const archived = of("archive");
  const trashed = of("trash");
  const converted = of("image_output");
  const organized = standing.length - archived - trashed - converted;
  return [
    organized > 0 ? `${count(organized, "file")} organized` : "",
    archived > 0 ? `${count(archived, "file")} set aside` : "",
    trashed > 0 ? `${count(trashed, "item")} moved to the Trash` : "",
    converted > 0 ? `${count(converted, "image")} converted` : "",
  ]
    .filter(Boolean)
    .join(" · ");
}

// "invoice|amazon" → ["Invoice", "Amazon"]; "screenshot|" → ["Screenshot", ""].
export function splitKey(key: string): [category: string, party: string] {
  const bar = key.indexOf("|");
  const category = bar < 0 ? key : key.slice(0, bar);
  const party = bar < 0 ? "" : key.slice(bar + 1);
  return [titleCase(category), titleCase(party)];
}

// The kind of files a learned key stands for: "Amazon invoices", "Screenshots".
export function patternKind(key: string): string {
  const bar = key.indexOf("|");
  const label = bar < 0 ? key : key.slice(0, bar);
  const party = bar < 0 ? "" : key.slice(bar + 1);
  const plural = label.endsWith("s") ? label : label + "s";
  return party ? `${titleCase(party)} ${plural}` : titleCase(plural);
}

// Help me decide's last line: what the reference check means for this move.
export function referenceNote(references: number): string {
  const elsewhere = "A program that remembers the file on its own may still look for it here.";
  if (references > 0) return elsewhere;
  return `No file Vantoli has read points to where this file is, so moving it shouldn't break a link. ${elsewhere}`;
}
