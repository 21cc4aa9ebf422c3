import { describe, expect, it } from "vitest";
import { readLaunch } from "./invoke";

describe("readLaunch", () => {
  it.each([
    ["#token=abc&window=panel", { token: "abc", window: "panel" }],
    ["#token=abc", { token: "abc", window: "main" }],
    ["#window=other", { token: "", window: "main" }],
    ["", { token: "", window: "main" }],
  ])("%s", (hash, expected) => {
    expect(readLaunch(hash)).toEqual(expected);
  });
});
