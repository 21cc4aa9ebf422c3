import { describe, expect, test } from "vitest";
import type { StorageFinding } from "../api/types";
import { clearConfirmation, folderRest } from "./DiskView";

function finding(title: string, bytes: number): StorageFinding {
  return { path: `/h/${title}`, title, detail: "", group: "caches", safety: "safe", kind: "folder", bytes, items: 1, modified: null };
}

describe("the clearing confirmation", () => {
  test("lists five titles and counts the rest", () => {
    const picked = ["a", "b", "c", "d", "e", "f"].map((t) => finding(t, 1024 * 1024));
    const text = clearConfirmation(picked, false, true);
    expect(text.split("\n\n")[0]).toBe("Move 6 items (6.0 MB) to the Trash?");
    expect(text).toContain("• e\n• and 1 more");
    expect(text).not.toContain("• f");
    expect(text).not.toContain("This also lets Vantoli");
  });

  test("counts large files as files and asks to allow the Trash when it is off", () => {
    const text = clearConfirmation([finding("movie.mkv", 200 * 1024 * 1024)], true, false);
    expect(text.startsWith("Move 1 file (200 MB) to the Trash?")).toBe(true);
    expect(text.endsWith("You can turn that off again in Preferences → Cleanup.")).toBe(true);
  });
});

describe("the rest of a folder", () => {
  test.each([
    { name: "nothing at all", otherCount: 0, otherBytes: 0, entries: 0, smaller: false, empty: true },
    { name: "only folded subfolders with bytes", otherCount: 3, otherBytes: 4096, entries: 0, smaller: true, empty: false },
    { name: "only folded subfolders without bytes", otherCount: 2, otherBytes: 0, entries: 0, smaller: false, empty: true },
    { name: "entries and a rest", otherCount: 1, otherBytes: 10, entries: 1, smaller: true, empty: false },
  ])("$name", ({ otherCount, otherBytes, entries, smaller, empty }) => {
    const entry = { name: "a", path: "/h/a", bytes: 1, items: 1, folder: false, open: false, note: null, kind: "other" as const };
    expect(folderRest({ entries: Array(entries).fill(entry), otherCount, otherBytes })).toEqual({ smaller, empty });
  });
});
