import { describe, expect, it } from "vitest";
import type { Proposal } from "../api/types";
import { isMessy, leftAloneLine, tellingSuggestions } from "./demo";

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

describe("what the demo leaves alone", () => {
  const root = "/data/demo-sandbox";
  const files = [
    "Desktop/My Project/todo.md",
    "Desktop/budget.xlsx",
    "Downloads/NewTool.AppImage",
    "Downloads/holiday.jpg",
    "Downloads/mystery.xyz",
    "Downloads/project-assets/fonts/Inter.ttf",
    "Downloads/project-assets/logo.svg",
    "Documents/kept.pdf",
  ].map((rel) => ({ rel, size: 1 }));
  const moving = (rel: string) => proposal(rel.split("/").pop() ?? rel, { src: `${root}/${rel}` });

  it("names what no proposal moves, folders as a whole, from this run's result", () => {
    const proposals = [moving("Downloads/holiday.jpg"), moving("Desktop/My Project"), moving("Desktop/budget.xlsx")];
    expect(leftAloneLine({ root: `${root}/`, files, proposals })).toBe(
      'Left alone on purpose: NewTool.AppImage, mystery.xyz and the folder "project-assets".',
    );
  });

  it("counts a folder as touched when a file inside it moves, and says nothing when all move", () => {
    const inside = [moving("Downloads/project-assets/logo.svg"), moving("Downloads/mystery.xyz")];
    expect(leftAloneLine({ root, files: files.slice(2, 7), proposals: inside })).toBe(
      "Left alone on purpose: NewTool.AppImage and holiday.jpg.",
    );
    const all = ["Downloads/NewTool.AppImage", "Downloads/holiday.jpg", "Downloads/mystery.xyz", "Downloads/project-assets"];
    expect(leftAloneLine({ root, files: files.slice(2, 7), proposals: all.map(moving) })).toBeNull();
  });
});
