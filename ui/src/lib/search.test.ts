import { describe, expect, it } from "vitest";
import { eventLabel, hitTag, importedText, isMovedNote, kindByName, readSearchResult } from "./search";

describe("search answers", () => {
  it.each([
    ["invoice.PDF", "pdf"],
    ["notes.md", "document"],
    ["photo.heic", "image"],
    ["setup.exe", "installer"],
    ["archive.tar.gz", "archive"],
    ["README", "other"],
    [".bashrc", "other"],
    ["~/Downloads/data.csv", "spreadsheet"],
  ])("gives %s the icon of %s", (name, kind) => {
    expect(kindByName(name)).toBe(kind);
  });

  it.each([
    ["no answer", null, { interpreted: [], hits: [] }],
    ["not lists", { interpreted: "x", hits: "no" }, { interpreted: [], hits: [] }],
    [
      "hits without a path and lines that are not text are dropped",
      { interpreted: ["“acme”", 3], hits: [{ path: "/h/a.pdf", name: "a.pdf" }, null, { name: "b" }] },
      { interpreted: ["“acme”"], hits: [{ path: "/h/a.pdf", name: "a.pdf" }] },
    ],
  ])("reads %s", (_name, answer, expected) => {
    expect(readSearchResult(answer)).toEqual(expected);
  });

  it.each([
    ["Moved here from ~/Downloads (was “acme-invoice.pdf”)", true],
    ["Moved here from ~/", true],
    ["…the moved here from line in a letter", false],
    [null, false],
  ])("tells the moved-here note %s", (snippet, moved) => {
    expect(isMovedNote(snippet)).toBe(moved);
  });

  it("tags a hit with its project before its vendor", () => {
    expect(hitTag({ project: "Kitchen", vendor: "Acme" })).toBe("Kitchen");
    expect(hitTag({ project: null, vendor: "Acme" })).toBe("Acme");
    expect(hitTag({ project: "", vendor: null })).toBeNull();
  });
});

describe("a calendar import's toast", () => {
  it.each([
    [1, 0, "Imported 1 event."],
    [0, 0, "Imported 0 events."],
    [3, 2, "Imported 3 events. 2 skipped (recurring, cancelled, named time zone, or invalid entries)."],
    [1, 1, "Imported 1 event. 1 skipped (recurring, cancelled, named time zone, or invalid entries)."],
  ])("%i imported, %i skipped", (imported, skipped, text) => {
    expect(importedText({ imported, skipped })).toBe(text);
  });
});

describe("meetings", () => {
  it("lists a meeting with its start written as the reading writes it", () => {
    const starts = new Date(2026, 11, 19, 7, 15).getTime() / 1000;
    expect(eventLabel({ title: "Design review", starts })).toBe("Design review · 19 Dec 2026 07:15");
    expect(eventLabel({ title: "Stand-up", starts: new Date(2027, 0, 4, 16, 5).getTime() / 1000 })).toBe(
      "Stand-up · 04 Jan 2027 16:05",
    );
  });
});
