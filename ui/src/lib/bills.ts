// Bills & renewals and Tax pack: the filters, groups, tiles and totals the two
// views show, kept apart from the views so they can be tested alone.
import type { Deadline, TaxPack, TaxPreviewItem } from "../api/types";
import { count } from "./format";
import { dateName, deadlineUrgency } from "./texts";

export type KindFilter = "all" | "due" | "renewal" | "expiry" | "warranty";
export type TimeFilter = "upcoming" | "older" | "done";
export type Focus = "overdue" | "week" | "month" | null;

export const KINDS: { id: KindFilter; label: string; empty: string }[] = [
  { id: "all", label: "All", empty: "Bills, renewals, expiry dates and warranties" },
  { id: "due", label: "Bills", empty: "Bills with a due date" },
  { id: "renewal", label: "Renewals", empty: "Insurance policies and subscriptions with a renewal date" },
  { id: "expiry", label: "Expiring", empty: "Passports, licences, ID cards and certificates with an expiry date" },
  { id: "warranty", label: "Warranties", empty: "Warranties with an end date" },
];

// A date more than this many days past counts as older.
export const OLDER_DAYS = 60;

export const UPCOMING_GROUPS: { title: string; from: number; to: number }[] = [
  { title: "Overdue", from: -60, to: -1 },
  { title: "Within a week", from: 0, to: 7 },
  { title: "Within a month", from: 8, to: 30 },
  { title: "Next few months", from: 31, to: 180 },
  { title: "Later", from: 181, to: 730 },
  { title: "Years ahead", from: 731, to: Number.POSITIVE_INFINITY },
];

export interface BillFilters {
  time: TimeFilter;
  focus: Focus;
  search: string;
}

// Steps 1–3 of the filters: time, focus, search. The kind comes after, so
// each kind can show how many of these it holds.
export function filterDates(dates: Deadline[], { time, focus, search }: BillFilters): Deadline[] {
  const words = search.trim().toLowerCase();
  return dates.filter((d) => {
    if (time === "done" && !d.done) return false;
    if (time === "older" && (d.done || d.daysLeft >= -OLDER_DAYS)) return false;
    if (time === "upcoming") {
      if (d.done || d.daysLeft < -OLDER_DAYS) return false;
      // The tiles' own rule, so a tile shows what it counted.
      if (focus === "overdue" && deadlineUrgency(d) !== "overdue") return false;
      if (focus === "week" && deadlineUrgency(d) !== "due-soon") return false;
      if (focus === "month" && (d.daysLeft < 0 || d.daysLeft > 30)) return false;
    }
    if (!words) return true;
    return [d.what, dateName(d), d.name, d.amount ?? "", d.date].some((text) => text.toLowerCase().includes(words));
  });
}

export function ofKind(dates: Deadline[], kind: KindFilter): Deadline[] {
  return kind === "all" ? dates : dates.filter((d) => d.kind === kind);
}

export function kindCounts(dates: Deadline[]): Record<KindFilter, number> {
  const counts: Record<KindFilter, number> = { all: dates.length, due: 0, renewal: 0, expiry: 0, warranty: 0 };
  for (const d of dates) if (d.kind in counts && d.kind !== "all") counts[d.kind as KindFilter] += 1;
  return counts;
}

// The sum of the bills' amounts when they share one currency symbol: "₹2,000.50".
export function totalToPay(items: Deadline[]): string | null {
  const amounts = items
    .filter((d) => (d.kind === "due" || d.kind === "renewal") && d.amount)
    .map((d) => d.amount as string);
  if (amounts.length === 0) return null;
  const symbols = new Set(amounts.map((a) => a.replace(/[\d.,]/g, "")));
  if (symbols.size !== 1) return null;
  const symbol = [...symbols][0];
  let sum = 0;
  for (const amount of amounts) {
    const value = Number(amount.replace(/[^\d.]/g, ""));
    if (!Number.isFinite(value)) return null;
    sum += value;
  }
  const cents = Math.round(sum * 100);
  const fraction = cents % 100 !== 0;
  const text = new Intl.NumberFormat(symbol === "₹" ? "en-IN" : "en-US", {
    minimumFractionDigits: fraction ? 2 : 0,
    maximumFractionDigits: fraction ? 2 : 0,
  }).format(cents / 100);
  return symbol + text;
}

export function between(dates: Deadline[], from: number, to: number): Deadline[] {
  return dates.filter((d) => d.daysLeft >= from && d.daysLeft <= to);
}

export interface Tile {
  id: "overdue" | "week" | "month" | "tracked";
  label: string;
  count: number;
  line: string;
}

// The four tiles over the dates not done, and the count of all of them.
// Overdue and this week count as the sidebar badge, Home and the tray do.
export function billTiles(dates: Deadline[], readingLeft: number): Tile[] {
  const open = dates.filter((d) => !d.done);
  const overdue = open.filter((d) => deadlineUrgency(d) === "overdue");
  const week = open.filter((d) => deadlineUrgency(d) === "due-soon");
  const month = between(open, 0, 30);
  const total = totalToPay(month);
  return [
    { id: "overdue", label: "Overdue", count: overdue.length, line: overdue.length ? "Needs attention" : "Nothing overdue" },
    { id: "week", label: "Due this week", count: week.length, line: week.length ? `Next: ${dateName(week[0])}` : "Nothing this week" },
    {
      id: "month",
      label: "Next 30 days",
      count: month.length,
      line: total ? `${total} to pay` : month.length ? "Bills, renewals and more" : "Nothing in the next month",
    },
    {
      id: "tracked",
      label: "Documents tracked",
      count: dates.length,
      line: readingLeft > 0 ? `Still reading ${readingLeft} more…` : "From new files and the ones you had",
    },
  ];
}

// The upcoming groups that hold something, each with its dates.
export function upcomingGroups(dates: Deadline[]): { title: string; dates: Deadline[] }[] {
  return UPCOMING_GROUPS.map((g) => ({ title: g.title, dates: between(dates, g.from, g.to) })).filter(
    (g) => g.dates.length > 0,
  );
}

// "· 3" and, when more than one of them has an amount and they add up, " · ₹500 total".
export function groupCountText(dates: Deadline[]): string {
  const withAmount = dates.filter((d) => d.amount).length;
  const total = withAmount > 1 ? totalToPay(dates) : null;
  return `· ${dates.length}${total ? ` · ${total} total` : ""}`;
}

export function latestFirst(dates: Deadline[]): Deadline[] {
  return [...dates].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
}

export function emptyTitle(time: TimeFilter, search: string): string {
  if (search.trim()) return "Nothing matches";
  if (time === "done") return "Nothing marked paid or done";
  if (time === "older") return "Nothing older";
  return "Nothing coming up";
}

// The time filter that shows a highlighted date.
export function timeFor(d: Deadline): TimeFilter {
  if (d.done) return "done";
  return d.daysLeft < -OLDER_DAYS ? "older" : "upcoming";
}

// The documents of a tax pack preview by group, in order of first appearance.
export function taxGroups(items: TaxPreviewItem[]): { group: string; items: TaxPreviewItem[] }[] {
  const groups: { group: string; items: TaxPreviewItem[] }[] = [];
  for (const item of items) {
    let group = groups.find((g) => g.group === item.group);
    if (!group) {
      group = { group: item.group, items: [] };
      groups.push(group);
    }
    group.items.push(item);
  }
  return groups;
}

// The preset a Tax pack opens on: the second (last year's), or the only one.
export function defaultPreset<T>(years: T[]): T | null {
  return years[1] ?? years[0] ?? null;
}

// The preview a Tax pack shows: the answer for the chosen range, none while it
// loads, and an empty one when no preset could be loaded at all (nothing will
// ever be looked through then).
export function shownPreview<T>(
  answer: { range: string; items: T[] } | null,
  range: string,
  presets: "loading" | "loaded" | "none",
): T[] | null {
  if (presets === "none") return [];
  return answer?.range === range ? answer.items : null;
}

// What the user is told once a pack is written: how many documents it holds,
// and each one left out with why.
export function taxPackReady(pack: TaxPack): string {
  const ready = `Tax pack ready — ${count(pack.packed, "document")} copied into one zip.`;
  if (pack.skipped.length === 0) return ready;
  const left = pack.skipped.map((s) => `${s.name} (${s.reason.charAt(0).toLowerCase()}${s.reason.slice(1)})`);
  return `${ready} Left out: ${left.join(", ")}.`;
}
