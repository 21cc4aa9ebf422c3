import { describe, expect, it } from "vitest";
import { progressText, readProgress } from "./progress";

describe("work progress", () => {
  it.each([
    [{ task: "read", done: 12, total: 89 }, "Read 12 of 89 files"],
    [{ task: "restore", done: 0, total: 1 }, "Put back 0 of 1 file"],
    [{ task: "restore", done: 1500, total: 1200 }, "Put back 1,200 of 1,200 files"],
  ])("says how far %o is", (payload, text) => {
    const progress = readProgress(payload);
    expect(progress && progressText(progress)).toBe(text);
  });

  it.each([null, "read", { task: "scan", done: 1, total: 2 }, { task: "read", done: 1, total: 0 }, { task: "read", total: 3 }])(
    "ignores a payload it cannot read: %o",
    (payload) => {
      expect(readProgress(payload)).toBeNull();
    },
  );
});
