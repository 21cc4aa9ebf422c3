import { describe, expect, it } from "vitest";
import {
  addedText,
  businessAnswer,
  businessOwnArgument,
  gatheredText,
  isPersonKind,
  sourceText,
  splitAliases,
  splitEntries,
} from "./people";

describe("people and companies", () => {
  it.each([
    ["folder", "Your folder"],
    ["user", "Added by you"],
    ["auto:bank", "Found by Vantoli · Bank"],
    ["auto:person", "Found by Vantoli · Person"],
    ["auto:", "Found by Vantoli"],
    [undefined, "Found by Vantoli"],
  ])("writes the source %s as %s", (source, text) => {
    expect(sourceText(source)).toBe(text);
  });

  it.each([
    ["CV, Corvanta Ltd,", ["CV", "Corvanta Ltd"]],
    ["  DL  ", ["DL"]],
    [", ,  ,", []],
    ["", []],
    ["A,,B", ["A", "B"]],
  ])("splits the alias text %j", (text, aliases) => {
    expect(splitAliases(text)).toEqual(aliases);
  });

  it.each([
    [{ autoApplied: 3, review: 2 }, "Made a folder for Zentrix and moved 3 files into it."],
    [{ autoApplied: 1, review: 0 }, "Made a folder for Zentrix and moved 1 file into it."],
    [{ autoApplied: 0, review: 2 }, "Made a folder for Zentrix — 2 files waiting in Review."],
    [{ autoApplied: 0, review: 0 }, "From now on, files about Zentrix go into their own folder."],
    [null, "From now on, files about Zentrix go into their own folder."],
  ])("toasts an addition that moved %j", (stats, text) => {
    expect(addedText("Zentrix", stats)).toBe(text);
  });

  it.each([
    [{ autoApplied: 2, review: 1 }, "Moved 2 files into Zentrix's folder."],
    [{ autoApplied: 0, review: 1 }, "1 file waiting in Review."],
    [{ autoApplied: 0, review: 0 }, "Everything about them is already here."],
  ])("toasts a gathering that moved %j", (stats, text) => {
    expect(gatheredText("Zentrix", stats)).toBe(text);
  });

  it("splits entries into companies and people, keeping their order", () => {
    const entries = [
      { name: "B Co", person: false },
      { name: "Ann", person: true },
      { name: "A Co", person: false },
    ];
    expect(splitEntries(entries)).toEqual({
      companies: [entries[0], entries[2]],
      people: [entries[1]],
    });
  });

  it("makes a person folder only for the person kind", () => {
    expect(isPersonKind("person")).toBe(true);
    expect(isPersonKind("company")).toBe(false);
    expect(isPersonKind("bank")).toBe(false);
  });

  it.each([
    [true, "mine", true],
    [false, "not", false],
    [null, "auto", null],
    [undefined, "auto", null],
  ] as const)("reads the own-business answer %s both ways", (stored, answer, own) => {
    expect(businessAnswer({ businessSet: stored })).toBe(answer);
    expect(businessOwnArgument(answer)).toBe(own);
  });
});
