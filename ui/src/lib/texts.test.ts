import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Deadline } from "../api/types";
import {
  batchSummary,
  deadlinePeriod,
  deadlineSentence,
  deadlineUrgency,
  doneLabel,
  overdueShort,
  patternKind,
  referenceNote,
  shownReason,
  splitKey,
  urgentDates,
  whenText,
  whyLeft,
} from "./texts";
import { setHomeFolder } from "./format";

describe("dated-document sentences", () => {
  it.each([
    ["warranty named Warranty, past", "warranty", "Warranty", -3, "Warranty ended 3 days ago"],
    ["warranty named Warranty, future", "warranty", "Warranty", 20, "Warranty ends in 20 days"],
    ["other warranty", "warranty", "Laptop warranty", 5, "Laptop warranty warranty ends in 5 days"],
    ["bill due tomorrow", "due", "Electricity bill", 1, "Electricity bill is due tomorrow"],
    ["bill due today", "due", "Rent", 0, "Rent is due today"],
    ["bill due yesterday", "due", "Rent", -1, "Rent was due yesterday"],
    ["renewal in months", "renewal", "Insurance", 400, "Insurance renews in 13 months"],
    ["expiry in years", "expiry", "Passport", 800, "Passport expires in 2 years"],
    ["expired long ago", "expiry", "ID card", -90, "ID card expired 3 months ago"],
    ["renewal past", "renewal", "Domain", -10, "Domain was due for renewal 10 days ago"],
  ])("%s", (_name, kind, what, daysLeft, expected) => {
    expect(deadlineSentence({ kind, what, daysLeft })).toBe(expected);
  });

  it.each([
    ["done has none", { kind: "due", daysLeft: -3, done: true }, null],
    ["bill a day late", { kind: "due", daysLeft: -1, done: false }, "overdue"],
    ["renewal 60 days late", { kind: "renewal", daysLeft: -60, done: false }, "overdue"],
    ["renewal 61 days late", { kind: "renewal", daysLeft: -61, done: false }, null],
    ["expiry in the past", { kind: "expiry", daysLeft: -2, done: false }, null],
    ["today", { kind: "expiry", daysLeft: 0, done: false }, "due-soon"],
    ["in a week", { kind: "warranty", daysLeft: 7, done: false }, "due-soon"],
    ["in eight days", { kind: "due", daysLeft: 8, done: false }, null],
  ])("urgency: %s", (_name, d, expected) => {
    expect(deadlineUrgency(d)).toBe(expected);
  });

  it("labels periods and done states", () => {
    expect([deadlinePeriod(-1), deadlinePeriod(0), deadlinePeriod(30), deadlinePeriod(31)]).toEqual([
      "past",
      "soon",
      "soon",
      "later",
    ]);
    expect(doneLabel({ kind: "due", what: "Payment from Acme" })).toBe("Received");
    expect(doneLabel({ kind: "due", what: "Rent" })).toBe("Paid");
    expect(doneLabel({ kind: "expiry", what: "Passport" })).toBe("Done");
    expect(overdueShort({ kind: "expiry", daysLeft: -1 })).toBe("Expired yesterday");
    expect(overdueShort({ kind: "warranty", daysLeft: -4 })).toBe("Ended 4 days ago");
    expect(overdueShort({ kind: "due", daysLeft: -2 })).toBe("Due 2 days ago");
  });

  it("keeps the urgent dates, most pressing first", () => {
    const make = (id: number, kind: string, daysLeft: number, done = false) => ({ id, kind, daysLeft, done }) as Deadline;
    const dates = [make(1, "due", 5), make(2, "expiry", 40), make(3, "due", -2), make(4, "due", 3, true), make(5, "renewal", 0)];
    expect(urgentDates(dates).map((d) => d.id)).toEqual([3, 5, 1]);
  });
});

describe("why a file was left", () => {
  const now = new Date(2026, 9, 10, 9, 0, 0).getTime() / 1000;
  const at = (days: number, hours: number, minutes: number) =>
    new Date(2026, 9, 10 + days, hours, minutes, 0).getTime() / 1000;

  it.each([
    ["in a moment", now + 30, "in a moment"],
    ["minutes", now + 25 * 60, "in 25 min"],
    ["later today", at(0, 15, 5), "at 15:05"],
    ["tomorrow", at(1, 8, 30), "tomorrow at 8:30"],
  ])("when: %s", (_name, t, expected) => {
    expect(whenText(t, now)).toBe(expected);
  });

  it("names a later day by its date", () => {
    expect(whenText(at(5, 10, 0), now)).toMatch(/^on \S+/);
  });

  it.each([
    [
      "duplicate with a date",
      { kind: "duplicate", reason: "", other: "/home/ann/Documents/Invoices/a.pdf", until: now + 120 },
      "You already have it in Documents › Invoices · this copy goes to the Archive in 2 min",
    ],
    ["duplicate without the other", { kind: "duplicate", reason: "" }, "You already have it in another folder"],
    ["installer", { kind: "installer", reason: "" }, "An installer — left so you can install it"],
    ["installer with a date", { kind: "installer", reason: "", until: now + 10 }, "An installer — left so you can install it · filed in a moment"],
    ["came back", { kind: "cameBack", reason: "" }, "Came back right after it was moved — another app needs it here, so it stays"],
    ["unsure", { kind: "unsure", reason: "" }, "Vantoli isn't sure where this belongs, so it's left for you"],
    ["never", { kind: "never", reason: "You asked Vantoli never to move these." }, "You asked Vantoli never to move these."],
    [
      "failed",
      { kind: "failed", reason: "Permission denied." },
      "Couldn't move it: Permission denied. Vantoli tries again with the next check",
    ],
  ])("%s", (_name, item, expected) => {
    expect(whyLeft(item, now)).toBe(expected);
  });
});

describe("paths in sentences, once the home folder is known", () => {
  beforeEach(() => setHomeFolder("/home/ann"));
  afterEach(() => setHomeFolder(""));

  // The home folder's own name is never shown as a folder.
  it.each([
    ["a folder of home", "/home/ann/Downloads/a.pdf", "You already have it in Downloads"],
    ["home itself", "/home/ann/a.pdf", "You already have it in your home folder"],
    ["deeper in home", "/home/ann/Documents/Invoices/2026/a.pdf", "You already have it in Invoices › 2026"],
    ["outside home", "/mnt/usb/Backup/Docs/a.pdf", "You already have it in Backup › Docs"],
    ["a neighbour's home", "/home/ann2/Downloads/a.pdf", "You already have it in ann2 › Downloads"],
  ])("duplicate in %s", (_name, other, expected) => {
    expect(whyLeft({ kind: "duplicate", reason: "", other }, 0)).toBe(expected);
  });

  it.each([
    ["the original's folder under home", "Original lives in /home/ann/Documents/Invoices", "Original lives in ~/Documents/Invoices"],
    ["the original's folder elsewhere", "Original lives in /mnt/usb/Docs", "Original lives in /mnt/usb/Docs"],
    ["another reason", "Exact copy of “a.pdf” — every byte verified identical", "Exact copy of “a.pdf” — every byte verified identical"],
  ])("reason: %s", (_name, reason, expected) => {
    expect(shownReason(reason)).toBe(expected);
  });
});

describe("the last batch", () => {
  const a = (kind: string, revertedAt: number | null = null) => ({ kind, revertedAt });
  it.each([
    ["moves only", [a("move"), a("move_rename"), a("move_folder")], "3 files organized"],
    ["an archive session", [a("archive"), a("archive")], "2 files set aside"],
    ["an automatic pass that did both", [a("move"), a("archive")], "1 file organized · 1 file set aside"],
    ["undone actions are not counted", [a("archive", 100), a("archive"), a("move", 100)], "1 file set aside"],
    ["disk clearing", [a("trash"), a("trash")], "2 items moved to the Trash"],
  ])("%s", (_name, actions, expected) => {
    expect(batchSummary(actions)).toBe(expected);
  });
});

describe("learned keys", () => {
  it.each([
    ["vendor", "invoice|amazon", "Amazon invoices"],
    ["no party", "screenshot|", "Screenshots"],
    ["plural label", "bank statements|", "Bank Statements"],
    ["two-word party", "receipt|acme corp", "Acme Corp receipts"],
  ])("pattern kind: %s", (_name, key, expected) => {
    expect(patternKind(key)).toBe(expected);
  });

  it("splits keys into shown category and party", () => {
    expect(splitKey("bank statement|first bank")).toEqual(["Bank Statement", "First Bank"]);
    expect(splitKey("photo|")).toEqual(["Photo", ""]);
  });
});

describe("help me decide", () => {
  it("says what the reference check means for the move, with or without references", () => {
    expect(referenceNote(0)).toBe(
      "No file Vantoli has read points to where this file is, so moving it shouldn't break a link. A program that remembers the file on its own may still look for it here.",
    );
    expect(referenceNote(2)).toBe("A program that remembers the file on its own may still look for it here.");
  });
});
