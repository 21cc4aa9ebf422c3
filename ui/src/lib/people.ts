// Texts and small decisions of the People & companies view, kept pure so the
// view only wires commands to them.
import type { CompanyEntry, PassStats } from "../api/types";
import { count } from "./format";

// Where an entry came from: the user's own folder, the user's addition, or the
// watcher, which writes "auto:" and the kind of organisation it recognised.
export function sourceText(source: string | null | undefined): string {
  if (source === "folder") return "Your folder";
  if (source === "user") return "Added by you";
  const kind = (source ?? "").replace(/^auto:/, "").trim();
  if (!kind) return "Found by Vantoli";
  return `Found by Vantoli · ${kind.charAt(0).toUpperCase()}${kind.slice(1)}`;
}

// Alias text as typed: parts between commas, trimmed, the empty ones dropped.
export function splitAliases(text: string): string[] {
  return text
    .split(",")
    .map((part) => part.trim())
    .filter((part) => part.length > 0);
}

type Moved = Pick<PassStats, "autoApplied" | "review">;

export function addedText(name: string, stats: Partial<Moved> | null | undefined): string {
  const moved = stats?.autoApplied ?? 0;
  const waiting = stats?.review ?? 0;
  if (moved > 0) return `Made a folder for ${name} and moved ${count(moved, "file")} into it.`;
  if (waiting > 0) return `Made a folder for ${name} — ${count(waiting, "file")} waiting in Review.`;
  return `From now on, files about ${name} go into their own folder.`;
}

export function gatheredText(name: string, stats: Partial<Moved> | null | undefined): string {
  const moved = stats?.autoApplied ?? 0;
  const waiting = stats?.review ?? 0;
  if (moved > 0) return `Moved ${count(moved, "file")} into ${name}'s folder.`;
  if (waiting > 0) return `${count(waiting, "file")} waiting in Review.`;
  return "Everything about them is already here.";
}

// The list's two sections, each in the order the core answered.
export function splitEntries(entries: CompanyEntry[]): { companies: CompanyEntry[]; people: CompanyEntry[] } {
  return { companies: entries.filter((e) => !e.person), people: entries.filter((e) => e.person) };
}

// A suggestion becomes a person folder only when the core read it as one.
export function isPersonKind(kind: string | null | undefined): boolean {
  return kind === "person";
}

export type BusinessAnswer = "mine" | "not" | "auto";

// The user's answer about an own business as the three-way choice, and back
// to the `own` argument of set_business (null forgets the answer).
export function businessAnswer(entry: Pick<CompanyEntry, "businessSet"> | null | undefined): BusinessAnswer {
  if (entry?.businessSet === true) return "mine";
  if (entry?.businessSet === false) return "not";
  return "auto";
}

export function businessOwnArgument(answer: BusinessAnswer): boolean | null {
  return answer === "mine" ? true : answer === "not" ? false : null;
}
