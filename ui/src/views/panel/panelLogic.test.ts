import { describe, expect, it } from "vitest";
import { listedHits, moveSelection, tidyNote, whereItIs } from "./panelLogic";

describe("the tray panel's pieces", () => {
  it.each([
    ["~/Documents/Invoices/2024", "Invoices › 2024"],
    ["~/Documents", "~ › Documents"],
    ["/mnt/disk", "mnt › disk"],
  ])("says %s is in %s", (folder, where) => {
    expect(whereItIs(folder)).toBe(where);
  });

  it("lists at most seven hits that still exist", () => {
    const hit = (n: number, exists = true) => ({ path: `/h/${n}`, name: `${n}`, kind: "pdf", exists });
    const eight = [hit(1), hit(2, false), hit(3), hit(4), hit(5, false), hit(6), hit(7), hit(8)];
    expect(listedHits({ hits: eight }).map((h) => h.name)).toEqual(["1", "3", "4", "6", "7", "8"]);
    expect(listedHits({ hits: Array.from({ length: 9 }, (_, i) => hit(i)) })).toHaveLength(7);
    expect(listedHits(null)).toEqual([]);
    expect(listedHits({ hits: "no" })).toEqual([]);
  });

  it("moves the selection within the list and not past its ends", () => {
    let selected = 0;
    for (let i = 0; i < 8; i++) selected = moveSelection(selected, "ArrowDown", 7);
    expect(selected).toBe(6);
    expect(moveSelection(0, "ArrowUp", 7)).toBe(0);
    expect(moveSelection(3, "ArrowUp", 7)).toBe(2);
    expect(moveSelection(0, "ArrowDown", 0)).toBe(0);
  });

  it.each([
    [{ autoApplied: 0, review: 0 }, "Everything's already tidy."],
    [{ autoApplied: 1, review: 0 }, "Organized 1 file."],
    [{ autoApplied: 3, review: 2 }, "Organized 3 files · 2 to review."],
    [{ autoApplied: 0, review: 4 }, "Organized 0 files · 4 to review."],
  ])("after a tidy-up of %o says %s", (stats, note) => {
    expect(tidyNote(stats)).toBe(note);
  });
});
