import { describe, expect, it } from "vitest";
import type { Proposal } from "../api/types";
import { isMessy, tellingSuggestions } from "./demo";

function proposal(name: string, fields: Partial<Proposal> = {}): Proposal {
  return {
    id: name,
    kind: "organize",
    src: `/sandbox/Downloads/${name}`,
    name,
    destDir: "/sandbox/Documents",
    category: "Document",
    fileKind: "document",
    reasons: ["Document file"],
    confidence: 80,
    size: 1,
    prefKey: "",
    ...fields,
  };
}

describe("telling suggestions", () => {
  it("ranks by what they show, keeping list order among equals", () => {
    const list = [
      proposal("renamed.pdf", { newName: "2026-09-01_Invoice.pdf" }),
      proposal("plain.txt"),
      proposal("copy.xlsx", { kind: "duplicate" }),
      proposal("holiday.jpg", { reasons: ["Taken with Apple iPhone 15 Pro"] }),
      proposal("old.xlsx", { category: "Older version" }),
      proposal("photo.jpg", { reasons: ["Contents are really a PDF"] }),
      proposal("shot.png", { reasons: ["Marked as a screenshot inside the file"] }),
      proposal("notes.txt", { reasons: ["About your project “Dalmoro”"] }),
      proposal("assets.zip", { reasons: ["All 3 files from the zip are already here"] }),
    ];
    expect(tellingSuggestions(list).map((p) => p.name)).toEqual([
      "holiday.jpg",
      "photo.jpg",
      "shot.png",
      "renamed.pdf",
      "old.xlsx",
      "assets.zip",
      "copy.xlsx",
      "notes.txt",
    ]);
  });

  it("shows eight at most", () => {
    const nine = Array.from({ length: 9 }, (_, i) => proposal(`p${i}.jpg`, { reasons: ["Taken with X"] }));
    expect(tellingSuggestions(nine)).toHaveLength(8);
  });
});

describe("sandbox paths", () => {
  it.each([
    ["Downloads/a.pdf", true],
    ["Desktop/My Project/todo.md", true],
    ["Documents/a.pdf", false],
    ["DownloadsX/a.pdf", false],
  ])("%s messy: %s", (rel, messy) => {
    expect(isMessy({ rel, size: 1 })).toBe(messy);
  });

});
