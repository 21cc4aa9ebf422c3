import { afterEach, describe, expect, it, vi } from "vitest";
import type { AiStatus, NamedReason, Proposal, Session, UndoResult } from "../api/types";
import { CommandError, errorCode, errorText, invoke, isMissingCommand, readLaunch, unlessMissing } from "../api/invoke";
import { keptFolderName } from "../components/ProposalRow";
import { viewForShortcut } from "../frame/views";
import { singleFlight } from "../state/status";
import { homeHeadline, homeStatusLine } from "../views/HomeView";
import { normaliseExtension, raiseToMinimum } from "../views/preferences/controls";
import { aiUnavailableRow } from "../views/preferences/optional";
import { tabOrFirst } from "../views/preferences/tabs";
import { reportTitle } from "../views/ReportDialog";
import { parseLegal } from "./legal";
import {
  distinctKeys,
  filterByConfidence,
  filterSessions,
  fromFolder,
  groupByCategory,
  groupByDay,
  toggled,
  undoneCountsText,
} from "./lists";
import {
  firstTidyUpUndoneText,
  lastBatchUndoneText,
  leftAloneText,
  movedText,
  organizedEventText,
  passDoneText,
  putEverythingBackText,
  reorganizedText,
  sessionUndoneText,
} from "./messages";
import { failureToast, pushToast, reportPrefill, toastLifetime, TOAST_WITH_ACTION_MS, type Toast } from "./toastQueue";
import { afterLeaves, beforeLeaves, buildTree, relativeLeaves } from "./tree";
import { setHomeFolder } from "./format";

function undone(restored: number, places: Partial<UndoResult> = {}, failed: NamedReason[] = []): UndoResult {
  return { restored, failed, review: 0, cleanup: 0, untouched: 0, ...places };
}

function proposal(id: string, category: string, confidence: number, extra: Partial<Proposal> = {}): Proposal {
  return {
    id,
    kind: "organize",
    src: `/home/ann/Downloads/${id}.pdf`,
    name: `${id}.pdf`,
    destDir: "/home/ann/Documents/Invoices",
    newName: null,
    category,
    fileKind: "pdf",
    reasons: [],
    confidence,
    size: 100,
    prefKey: `${category.toLowerCase()}|`,
    ...extra,
  };
}

describe("launch address", () => {
  it.each([
    ["desktop panel", "#token=abc&window=panel", { token: "abc", window: "panel", desktop: true }],
    ["desktop main", "#token=abc&window=main", { token: "abc", window: "main", desktop: true }],
    ["browser", "#token=abc", { token: "abc", window: "main", desktop: false }],
    ["unknown window", "#window=other", { token: "", window: "main", desktop: false }],
    ["empty", "", { token: "", window: "main", desktop: false }],
  ])("%s", (_name, hash, expected) => {
    expect(readLaunch(hash)).toEqual(expected);
  });

  it("turns failures into texts", () => {
    expect(errorText("Scan your disk first.")).toBe("Scan your disk first.");
    expect(errorText(new Error("boom"))).toBe("boom");
    expect(errorText({ code: 3 })).toBe('{"code":3}');
    expect(errorText(new CommandError("There's no file at ~/a.ics.", "refused", "check_file"))).toBe(
      "There's no file at ~/a.ics.",
    );
    expect(String(new CommandError("database is locked", "fault", "scan"))).toBe("database is locked");
    // Absence is the core's code, not its words.
    expect(isMissingCommand(new CommandError("Command scan not found", "not_found", "scan"), "scan")).toBe(true);
    expect(isMissingCommand(new CommandError("Command scan not found", "not_found", "scan"), "approve")).toBe(false);
    expect(isMissingCommand(new CommandError("Command scan not found", "fault", "scan"))).toBe(false);
    expect(isMissingCommand("Command scan not found", "scan")).toBe(false);
  });

  // An optional feature's absence is a value; a broken call still fails.
  it("answers the absent value only for a command the core does not have", async () => {
    await expect(unlessMissing(Promise.resolve(3), 0)).resolves.toBe(3);
    const missing = new CommandError("Command week_summary not found", "not_found", "week_summary");
    await expect(unlessMissing(Promise.reject(missing), null)).resolves.toBeNull();
    await expect(unlessMissing(Promise.reject("database is locked"), null)).rejects.toBe("database is locked");
    await expect(unlessMissing(Promise.reject("Vantoli isn't answering — is it still running?"), null)).rejects.toMatch(
      /answering/,
    );
  });
});

describe("review lists", () => {
  const list = [
    proposal("a", "Invoice", 96),
    proposal("b", "Receipt", 60),
    proposal("c", "Receipt", 40),
    proposal("d", "Screenshot", 80),
    proposal("e", "Invoice", 74),
  ];

  it("filters by confidence band; a weak guess counts as likely", () => {
    expect(filterByConfidence(list, "all").map((p) => p.id)).toEqual(["a", "b", "c", "d", "e"]);
    expect(filterByConfidence(list, "good").map((p) => p.id)).toEqual(["a", "c", "d"]);
    expect(filterByConfidence(list, "ask").map((p) => p.id)).toEqual(["b", "e"]);
  });

  it("groups by category, largest first, ties in first-seen order", () => {
    const groups = groupByCategory([...list, proposal("f", "Photo", 90)]);
    expect(groups.map((g) => [g.category, g.proposals.length])).toEqual([
      ["Invoice", 2],
      ["Receipt", 2],
      ["Screenshot", 1],
      ["Photo", 1],
    ]);
    expect(distinctKeys([proposal("x", "Invoice", 90), proposal("y", "Invoice", 90)])).toEqual(["invoice|"]);
  });

  it("keeps the files from one folder and below it, by whole names", () => {
    const at = (id: string, src: string) => proposal(id, "PDF", 80, { src });
    const mixed = [
      at("in", "/home/ann/Scans/a.pdf"),
      at("below", "/home/ann/Scans/2026/b.pdf"),
      at("twin", "/home/ann/Scans2/c.pdf"),
      at("other", "/home/ann/Downloads/d.pdf"),
    ];
    for (const folder of ["/home/ann/Scans", "/home/ann/Scans/"])
      expect(fromFolder(mixed, folder).map((p) => p.id)).toEqual(["in", "below"]);
  });

  it("toggles a row's choice in a new set, leaving the one React holds as it was", () => {
    const before = new Set(["a", "b"]);
    expect([...toggled(before, "b")]).toEqual(["a"]);
    expect([...toggled(before, "c")]).toEqual(["a", "b", "c"]);
    expect([...before]).toEqual(["a", "b"]);
  });

  it("finds the folder a file was sorted out of", () => {
    expect(keptFolderName({ reasons: ["Looks like a receipt", "Sorted out of the “images” folder"] })).toBe("images");
    expect(keptFolderName({ reasons: ["Sorted out of the images folder"] })).toBeNull();
  });
});

describe("history lists", () => {
  const session = (id: string, kind: string, startedAt: number, actionCount = 2, revertedCount = 0): Session => ({
    id,
    kind,
    label: id,
    startedAt,
    actionCount,
    revertedCount,
    bytes: 0,
  });
  const evening = new Date(2026, 9, 9, 22, 30).getTime() / 1000;
  const morning = new Date(2026, 9, 10, 8, 15).getTime() / 1000;
  const now = new Date(2026, 9, 10, 12, 0).getTime() / 1000;
  const older = new Date(2026, 8, 1, 12, 0).getTime() / 1000;
  const sessions = [
    session("auto1", "auto", morning),
    session("review1", "review", morning - 60, 2, 2),
    session("trash1", "trash", evening),
    session("images1", "images", older, 3, 1),
  ];

  it.each([
    ["all", ["auto1", "review1", "trash1", "images1"]],
    ["auto", ["auto1"]],
    ["manual", ["review1", "images1"]],
    ["trash", ["trash1"]],
    ["undone", ["review1"]],
  ] as const)("filter %s", (filter, ids) => {
    expect(filterSessions(sessions, filter).map((s) => s.id)).toEqual(ids);
  });

  // What the head line adds after the counts, only for a session partly undone.
  it.each([
    ["nothing undone", { revertedCount: 0, movedOnCount: 0 }, ""],
    ["all undone", { revertedCount: 266, movedOnCount: 0 }, ""],
    ["some undone by hand", { revertedCount: 2, movedOnCount: 0 }, " · 2 undone"],
    ["an answer without the count", { revertedCount: 2 }, " · 2 undone"],
    [
      "the rest moved on since",
      { revertedCount: 255, movedOnCount: 11 },
      " · 255 undone · 11 stayed: moved again since by a later batch",
    ],
  ])("undone counts: %s", (_name, counts, expected) => {
    expect(undoneCountsText({ ...session("s", "review", morning, 266), ...counts })).toBe(expected);
  });

  it("groups sessions by local day", () => {
    const days = groupByDay(sessions, now);
    expect(days.map((d) => d.heading.length > 0)).toEqual([true, true, true]);
    expect(days[0]).toMatchObject({ heading: "Today" });
    expect(days[0].sessions.map((s) => s.id)).toEqual(["auto1", "review1"]);
    expect(days[1]).toMatchObject({ heading: "Yesterday" });
    expect(days[2].heading).toMatch(/2026/);
  });
});

describe("folder trees", () => {
  it("merges chains of single folders and counts files below", () => {
    const tree = buildTree(relativeLeaves(["Work/Clients/Acme/a.pdf", "Work/Clients/Acme/b.pdf", "top.txt"]));
    expect(tree.folders.map((f) => [f.name, f.count])).toEqual([["Work / Clients / Acme", 2]]);
    expect(tree.files.map((f) => f.name)).toEqual(["top.txt"]);
  });

  it("keeps a folder that has files of its own", () => {
    const tree = buildTree(relativeLeaves(["A/x.txt", "A/B/y.txt", "A/B/z.txt"]));
    expect(tree.folders[0].name).toBe("A");
    expect(tree.folders[0].count).toBe(3);
    expect(tree.folders[0].folders[0].name).toBe("B");
  });

  it("sorts folders and files by name in the locale's order", () => {
    const tree = buildTree(relativeLeaves(["b/2.txt", "a/10.txt", "a/9.txt"]));
    expect(tree.folders.map((f) => f.name)).toEqual(["a", "b"]);
    expect(tree.folders[0].files.map((f) => f.name)).toEqual(["9.txt", "10.txt"]);
  });

  it("builds before and after leaves from proposals", () => {
    setHomeFolder("/home/ann");
    try {
      const renamed = proposal("scan", "Invoice", 90, { newName: "2026-09-29_Amazon_Invoice.pdf" });
      const same = proposal("same", "Invoice", 90, { newName: "same.pdf" });
      const dup = proposal("dup", "Duplicate", 100, { kind: "duplicate", destDir: "/home/ann/Documents/Vantoli Archive/2026-10" });
      const older = proposal("old", "Older version", 100, { kind: "cleanup" });
      expect(beforeLeaves([renamed])).toEqual([{ dirs: ["Downloads"], name: "scan.pdf" }]);
      expect(beforeLeaves([renamed], "/home/ann/Downloads")).toEqual([{ dirs: [], name: "scan.pdf" }]);
      expect(afterLeaves([renamed, same, dup, older])).toEqual([
        { dirs: ["Documents", "Invoices"], name: "2026-09-29_Amazon_Invoice.pdf", was: "scan.pdf" },
        { dirs: ["Documents", "Invoices"], name: "same.pdf" },
        { dirs: ["Documents", "Vantoli Archive", "2026-10"], name: "dup.pdf", note: "duplicate" },
        { dirs: ["Documents", "Invoices"], name: "old.pdf", note: "older version" },
      ]);
    } finally {
      setHomeFolder("");
    }
  });
});

describe("command failures", () => {
  afterEach(() => vi.unstubAllGlobals());

  // The core's answer as the bridge sends it: the text as a JSON string, the code in a header.
  const answer = (status: number, text: string, code?: string) =>
    vi.fn(async () => new Response(JSON.stringify(text), { status, headers: code ? { "Vantoli-Error": code } : {} }));

  it("carry the core's code beside its text; an answer without one is a fault", async () => {
    const rows: [number, string | undefined, string][] = [
      [400, "refused", "refused"],
      [400, "fault", "fault"],
      [404, "not_found", "not_found"],
      [503, "busy", "busy"],
      [500, undefined, "fault"],
      [400, "something new", "fault"],
    ];
    for (const [status, header, code] of rows) {
      vi.stubGlobal("fetch", answer(status, "the core's words", header));
      const failure = await invoke("add_rule", { text: "x" }).catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(CommandError);
      expect(errorText(failure)).toBe("the core's words");
      expect(errorCode(failure)).toBe(code);
    }
    expect(errorCode("Vantoli isn't answering — is it still running?")).toBe("fault");
  });

  // The toast's Report comes from the code, whatever the words say.
  it("offer Report only for a fault", () => {
    const rule = "Try a sentence like “Anything related to Acme goes inside my Clients/Acme folder”.";
    expect(failureToast(rule, "refused")).toEqual({ text: rule, report: false, refusal: true });
    expect(failureToast("There's no file at ~/cal.ics.", "refused", "Couldn't import the calendar")).toEqual({
      text: "There's no file at ~/cal.ics.",
      report: false,
      refusal: true,
    });
    expect(failureToast("Vantoli is busy with other work; try again in a moment.", "busy")).toEqual({
      text: "Vantoli is busy with other work; try again in a moment.",
      report: false,
    });
    expect(failureToast("database is locked", "fault")).toEqual({ text: "database is locked", error: true });
    expect(failureToast("disk full", "fault", "Couldn't move the file")).toEqual({
      text: "Couldn't move the file",
      detail: "disk full",
      error: true,
    });
    // A refusal says what to do instead: it stays as long as a toast with an action.
    expect(toastLifetime(failureToast(rule, "refused"))).toBe(TOAST_WITH_ACTION_MS);
  });
});

describe("toasts", () => {
  const toast = (id: number, text: string): Toast => ({ id, text });

  it("drops a repeated text and keeps at most three", () => {
    let shown: Toast[] = [];
    shown = pushToast(shown, toast(1, "a"));
    expect(pushToast(shown, toast(2, "a"))).toBe(shown);
    shown = pushToast(shown, toast(2, "b"));
    shown = pushToast(shown, toast(3, "c"));
    shown = pushToast(shown, toast(4, "d"));
    expect(shown.map((t) => t.id)).toEqual([2, 3, 4]);
  });

  it("prefills a report from an error toast", () => {
    expect(reportPrefill({ text: "Scan failed" })).toEqual({ kind: "problem", error: "Scan failed" });
    expect(reportPrefill({ text: "Could not preview", detail: "no such folder" })).toEqual({
      kind: "problem",
      error: "no such folder",
      title: "Could not preview",
    });
    expect(reportTitle({ kind: "feedback" })).toBe("Send feedback");
    expect(reportTitle({ error: "x", crash: true })).toBe("Vantoli closed unexpectedly");
    expect(reportTitle({ error: "x" })).toBe("Report this problem");
    expect(reportTitle({})).toBe("Report a problem");
  });

  it.each([
    ["nothing", { autoApplied: 0, review: 0 }, "Those items already look tidy."],
    ["one and two waiting", { autoApplied: 1, review: 2 }, "Organized 1 item · 2 waiting in Review."],
    ["several", { autoApplied: 3, review: 0 }, "Organized 3 items."],
  ])("organized event: %s", (_name, stats, expected) => {
    expect(organizedEventText(stats)).toBe(expected);
  });

  it.each([
    ["organized and cleanup", { autoApplied: 2, review: 0, duplicates: 1, cleanup: 2 }, "Done — organized 2 files, 3 cleanup ideas."],
    ["review only", { autoApplied: 0, review: 4, duplicates: 0, cleanup: 0 }, "Done — 4 to review."],
    ["nothing", { autoApplied: 0, review: 0, duplicates: 0, cleanup: 0 }, "You're all caught up — nothing new to organize."],
  ])("organize pass: %s", (_name, stats, expected) => {
    expect(passDoneText(stats)).toBe(expected);
  });

  it.each([
    ["none", [], ""],
    ["absent (an older reply)", undefined, ""],
    [
      "one, its reason's own full stop not doubled",
      [{ name: "caf\ufffd.txt", reason: "Its name isn't readable text — rename it to let Vantoli organize it." }],
      " “caf\ufffd.txt” was left alone: Its name isn't readable text — rename it to let Vantoli organize it.",
    ],
    [
      "several name the first",
      [
        { name: "a.part", reason: "Download or sync still in progress" },
        { name: "b.txt", reason: "Empty file (may still be writing)" },
      ],
      " 2 files left alone, among them “a.part”: Download or sync still in progress.",
    ],
  ])("left alone by a pass: %s", (_name, skipped, expected) => {
    expect(leftAloneText(skipped)).toBe(expected);
  });

  it("words move, undo and reorganize answers", () => {
    const fail = [{ name: "a.pdf", reason: "Permission denied" }];
    expect(movedText({ done: 3, failed: [] })).toEqual({ text: "Moved 3 files.", error: false });
    expect(movedText({ done: 1, kept: 1, failed: [] })).toEqual({ text: "Kept 1 file where it is.", error: false });
    expect(movedText({ done: 3, kept: 2, failed: fail })).toEqual({
      text: "Moved 1 file. Kept 2 files where they are. 1 skipped: Permission denied",
      error: false,
    });
    expect(movedText({ done: 0, failed: fail })).toEqual({ text: "Moved 0 files. 1 skipped: Permission denied", error: true });
    expect(putEverythingBackText(undone(2, { review: 2 }, fail))).toEqual({
      text: "Restored 2 files — they're waiting in Review. 1 couldn't be restored (Permission denied).",
      error: false,
    });
    expect(putEverythingBackText(undone(71, { review: 67, cleanup: 4 }, fail)).text).toBe(
      "Restored 71 files — 67 are waiting in Review, 4 in Cleanup. 1 couldn't be restored (Permission denied).",
    );
    expect(reorganizedText({ done: 0, failed: [] })).toEqual({ text: "Those files are no longer where undo put them.", error: true });
    expect(reorganizedText({ done: 0, failed: fail })).toEqual({ text: "Permission denied", error: true });
    expect(reorganizedText({ done: 1, failed: fail }).text).toBe("Organized 1 file again. 1 skipped: Permission denied");
    expect(sessionUndoneText(undone(1), true).text).toBe("Put back 1 item where it was.");
    expect(sessionUndoneText(undone(3), true).text).toBe("Put back 3 items where they were.");
    expect(sessionUndoneText(undone(0, {}, fail), false)).toEqual({
      text: "Restored 0; 1 couldn't be restored (Permission denied).",
      error: true,
    });
  });

  // The undo toasts that said only what came back name what did not.
  it("says what an undo could not put back", () => {
    const movedOn = Array.from({ length: 11 }, (_, i) => ({
      name: `f${i}.pdf`,
      reason: "Moved again since by a later batch — undo that one first",
    }));
    expect(firstTidyUpUndoneText(undone(255, { review: 255 }, movedOn))).toBe(
      "Restored 255 files. Vantoli will leave them be. 11 couldn't be restored (Moved again since by a later batch — undo that one first).",
    );
    expect(firstTidyUpUndoneText(undone(3, { review: 3 }))).toBe("Restored 3 files. Vantoli will leave them be.");
    expect(lastBatchUndoneText(undone(255, { review: 255 }, movedOn))).toBe(
      "Restored 255 files — they're waiting in Review if you want them organized again. 11 couldn't be restored (Moved again since by a later batch — undo that one first).",
    );
  });

  // Where the restored files are, as the answer counts them; every file in
  // Review keeps each toast's own sentence.
  it.each([
    [
      "all in Review",
      { review: 2 },
      "Restored 2 files. They're back in Review — use “Organize again” any time.",
      "Restored 2 files — they're waiting in Review.",
      "Restored 2 files — they're waiting in Review if you want them organized again.",
    ],
    [
      "the one file in Review",
      { review: 1 },
      "Restored 1 file. It's back in Review — use “Organize again” any time.",
      "Restored 1 file — it's waiting in Review.",
      "Restored 1 file — it's waiting in Review if you want it organized again.",
    ],
    ["some in Cleanup", { review: 67, cleanup: 4 }, "Restored 71 files — 67 are waiting in Review, 4 in Cleanup."],
    ["one in each place", { review: 1, cleanup: 1, untouched: 1 }, "Restored 3 files — 1 is waiting in Review, 1 in Cleanup, 1 stays where it is."],
    ["Cleanup and nowhere", { cleanup: 3, untouched: 2 }, "Restored 5 files — 3 are waiting in Cleanup, 2 stay where they are."],
    ["all in Cleanup", { cleanup: 1 }, "Restored 1 file — it's waiting in Cleanup."],
    ["nothing to suggest for it", { untouched: 1 }, "Restored 1 file — it stays where it is, with nothing to suggest."],
    ["nothing to suggest for them", { untouched: 2 }, "Restored 2 files — they stay where they are, with nothing to suggest."],
    [
      "an answer that names no place",
      { restored: 2 },
      "Restored 2 files. They're back in Review — use “Organize again” any time.",
      "Restored 2 files — they're waiting in Review.",
      "Restored 2 files — they're waiting in Review if you want them organized again.",
    ],
  ])("undo toasts: %s", (_name, where, session, everything = session, lastBatch = session) => {
    const { restored, ...places } = where as Partial<UndoResult>;
    const result = undone(restored ?? (places.review ?? 0) + (places.cleanup ?? 0) + (places.untouched ?? 0), places);
    expect(sessionUndoneText(result, false)).toEqual({ text: session, error: false });
    expect(putEverythingBackText(result)).toEqual({ text: everything, error: false });
    expect(lastBatchUndoneText(result)).toBe(lastBatch);
  });
});

describe("frame and preferences logic", () => {
  it.each([
    ["1", "home"],
    ["4", "history"],
    ["$", null],
    ["F", "search"],
    [",", "preferences"],
    ["x", null],
  ])("shortcut %s", (key, view) => {
    expect(viewForShortcut(key)).toBe(view);
  });

  it.each([
    ["no folders", { watched: [], paused: true, pendingReview: 3 }, "Choose a folder to get started"],
    ["paused with files waiting", { watched: [1], paused: true, pendingReview: 3 }, "Vantoli is paused"],
    ["one waiting", { watched: [1], paused: false, pendingReview: 1 }, "1 file needs a quick look"],
    ["several waiting", { watched: [1], paused: false, pendingReview: 2 }, "2 files need a quick look"],
    ["checked", { watched: [1], paused: false, pendingReview: 0, lastScan: 5 }, "Your watched folders are up to date"],
    ["never checked", { watched: [1], paused: false, pendingReview: 0 }, "Ready to check your folders"],
  ])("headline: %s", (_name, status, expected) => {
    expect(homeHeadline(status)).toBe(expected);
  });

  it("writes the status line under the headline as one sentence", () => {
    const now = 1_800_000_000;
    const two = ["~/Downloads", "~/Desktop"];
    expect(homeStatusLine({ watched: two, paused: true, lastScan: now - 10 }, now)).toBe(
      "Paused · Watching 2 folders · Checked just now",
    );
    expect(homeStatusLine({ watched: ["~/Downloads"], paused: false, lastScan: now - 600 }, now)).toBe(
      "Watching 1 folder · Checked 10 min ago",
    );
    expect(homeStatusLine({ watched: two, paused: false, lastScan: null }, now)).toBe("Watching 2 folders · Not checked yet");
  });

  it("keeps a stored tab only when it exists", () => {
    expect(tabOrFirst("rules")).toBe("rules");
    expect(tabOrFirst("images")).toBe("general");
    expect(tabOrFirst(null)).toBe("general");
  });

  it("raises typed numbers to the minimum only", () => {
    expect(raiseToMinimum("0", 5)).toBe(5);
    expect(raiseToMinimum("", 5)).toBe(5);
    expect(raiseToMinimum("9999", 5)).toBe(9999);
    expect(normaliseExtension(" .PSD ")).toBe("psd");
  });

  it("drops a refresh that arrives while one is running", async () => {
    let calls = 0;
    let finish: () => void = () => {};
    const refresh = singleFlight(
      () =>
        new Promise<void>((resolve) => {
          calls += 1;
          finish = resolve;
        }),
    );
    const first = refresh();
    await refresh();
    expect(calls).toBe(1);
    finish();
    await first;
    const again = refresh();
    expect(calls).toBe(2);
    finish();
    await again;
  });

  it("loads once more after a running load when a change is announced", async () => {
    let calls = 0;
    const finishes: Array<() => void> = [];
    const refresh = singleFlight(
      () =>
        new Promise<void>((resolve) => {
          calls += 1;
          finishes.push(resolve);
        }),
    );
    const first = refresh();
    // Two changes announced while the first load runs: one more load, after it.
    let settled = false;
    const again = refresh.again().then(() => (settled = true));
    const alsoAgain = refresh.again();
    await Promise.resolve();
    expect(calls).toBe(1);
    finishes[0]();
    await first;
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(calls).toBe(2);
    expect(settled).toBe(false);
    // A plain refresh while the follow-up runs is still dropped.
    await refresh();
    expect(calls).toBe(2);
    finishes[1]();
    await Promise.all([again, alsoAgain]);
    expect(settled).toBe(true);
    // Nothing running: a change loads at once.
    const idle = refresh.again();
    expect(calls).toBe(3);
    finishes[2]();
    await idle;
  });

  it("says one consistent thing about an on-device AI that is not ready", () => {
    const cases: Array<[string, AiStatus | null, { badge: string; text: string }]> = [
      ["still checking", null, { badge: "Checking…", text: "Checking… Vantoli works fully without it." }],
      [
        "missing in this version",
        { available: false, reason: "Not available in this version" },
        { badge: "Not available", text: "Not available in this version. Vantoli works fully without it." },
      ],
      [
        "a reason with its own full stop",
        { available: false, reason: "The model server is offline." },
        { badge: "Not available", text: "The model server is offline. Vantoli works fully without it." },
      ],
      [
        "no local model, with how to get one",
        {
          available: false,
          reason: "No local model found. To use one, install Ollama with a small model (e.g. “ollama pull llama3.2:3b”)",
        },
        {
          badge: "Not available",
          text: "No local model found. To use one, install Ollama with a small model (e.g. “ollama pull llama3.2:3b”). Vantoli works fully without it.",
        },
      ],
      [
        "no reason",
        { available: false, reason: null },
        { badge: "Not available", text: "Not available. Vantoli works fully without it." },
      ],
    ];
    for (const [name, ai, expected] of cases) expect(aiUnavailableRow(ai), name).toEqual(expected);
  });

  it("reads the legal mark-up", () => {
    const blocks = parseLegal("# Title\nEffective today\n\n## Part\nline one\nline **two**\n- item a\n- item b\nafter\n");
    expect(blocks).toEqual([
      { type: "heading", level: 1, text: "Title" },
      { type: "paragraph", text: "Effective today" },
      { type: "heading", level: 2, text: "Part" },
      { type: "paragraph", text: "line one line **two**" },
      { type: "list", items: ["item a", "item b"] },
      { type: "paragraph", text: "after" },
    ]);
  });
});
