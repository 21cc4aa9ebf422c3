import { describe, expect, it } from "vitest";
import type { Proposal } from "../../api/types";
import {
  cleanupSentence,
  notMovedNote,
  FIRST_CHOICES,
  firstTicks,
  toggledTick,
  withFolderAdded,
  withFolderToggled,
  withSuggestedFolders,
} from "./choices";

const proposal = (id: string, confidence: number, kind: Proposal["kind"] = "organize") =>
  ({ id, kind, confidence }) as Proposal;

describe("onboarding choices", () => {
  it("chooses the recommended folders, toggles them and adds a picked one once", () => {
    let choices = withSuggestedFolders(FIRST_CHOICES, [
      { path: "/home/ann/Downloads", name: "Downloads", recommended: true },
      { path: "/home/ann/Pictures", name: "Pictures", recommended: false },
    ]);
    expect(choices.chosen).toEqual(["/home/ann/Downloads"]);
    choices = withFolderToggled(withFolderToggled(choices, "/home/ann/Pictures"), "/home/ann/Downloads");
    expect(choices.chosen).toEqual(["/home/ann/Pictures"]);

    choices = withFolderAdded(choices, "/srv/scans", "scans");
    expect(withFolderAdded(choices, "/srv/scans", "scans")).toBe(choices);
    expect(choices.folders.map((f) => f.path)).toEqual(["/home/ann/Downloads", "/home/ann/Pictures", "/srv/scans"]);
    // An offered folder picked through the chooser is chosen, not listed twice.
    const again = withFolderAdded(choices, "/home/ann/Downloads", "Downloads");
    expect(again.folders).toHaveLength(3);
    expect(again.chosen).toContain("/home/ann/Downloads");
  });

  it("ticks the likely organize proposals and keeps only those the user unticked", () => {
    let ticks = firstTicks([proposal("a", 74), proposal("b", 75), proposal("c", 100, "duplicate")]);
    expect([...ticks.selected]).toEqual(["b"]);
    ticks = toggledTick(toggledTick(ticks, "b"), "a");
    expect([...ticks.selected]).toEqual(["a"]);
    expect([...ticks.unticked]).toEqual(["b"]);
    // Ticked again: no longer set aside.
    ticks = toggledTick(ticks, "b");
    expect([...ticks.unticked]).toEqual([]);
  });

  it.each([
    [1, false, "1 cleanup suggestion will wait in Cleanup — nothing is archived without you."],
    [
      4,
      true,
      "4 cleanup suggestions: exact copies and zips you've already unpacked go to the archive by themselves, the rest wait in Cleanup — nothing is deleted.",
    ],
  ])("tells what becomes of %i cleanup suggestions (set aside alone: %s)", (n, alone, expected) => {
    expect(cleanupSentence(n, alone)).toBe(expected);
  });

  it("says what became of the files the first tidy-up did not move", () => {
    const filed = { reason: "Already filed — moved to Cleanup as a duplicate" };
    const locked = { reason: "It is open in another program." };
    expect(notMovedNote([filed])).toBe("1 file was already filed there — it waits in Cleanup as a duplicate.");
    expect(notMovedNote([filed, filed, locked])).toBe(
      "2 files were already filed there — they wait in Cleanup as duplicates. 1 file couldn't be moved: it is open in another program.",
    );
    expect(notMovedNote([locked, locked])).toBe("2 files couldn't be moved: it is open in another program.");
  });
});
