import { afterEach, describe, expect, it } from "vitest";
import { setHomeFolder } from "../lib/format";
import { acceptTerms, countInstall } from "./Agreement";
import { canSend, reportInput, reportText, saveReport } from "./ReportDialog";
import { isDismissed } from "./UpdatePopup";

describe("report dialog input", () => {
  it("sends a crash with its details and a feedback with its mood only", () => {
    const crash = { text: "boom at line 3", title: "Vantoli stopped", crash: true };
    expect(reportInput("problem", crash, "  ", "", true, null)).toEqual({
      kind: "crash",
      message: "",
      email: "",
      includeLog: true,
      details: "Vantoli stopped\nboom at line 3",
    });
    expect(reportInput("feedback", null, " nice ", "a@b.c", false, "love")).toEqual({
      kind: "feedback",
      message: "nice",
      email: "a@b.c",
      includeLog: false,
      mood: "love",
    });
  });

  // A copy that can't send hands the user the same report as text.
  it("is written out as text for copying or saving", () => {
    const crash = { text: "boom at line 3", title: "Vantoli stopped", crash: true };
    expect(reportText(reportInput("problem", crash, " it was tidying ", "", true, null), "1.2.0")).toBe(
      "Crash report — Vantoli 1.2.0\n\nit was tidying\n\nError details:\nVantoli stopped\nboom at line 3\n",
    );
    expect(reportText(reportInput("feedback", null, "", "a@b.c", false, "love"), "1.2.0")).toBe(
      "Feedback — Vantoli 1.2.0\nMood: Love it\nReply to: a@b.c\n",
    );
  });

  it("can be sent when the user said something", () => {
    const rows: [Parameters<typeof canSend>, boolean][] = [
      [["feedback", null, "", "ok"], true],
      [["feedback", null, "  ", null], false],
      [["problem", null, "", null], false],
      [["problem", { text: "x" }, "", null], true],
      [["problem", null, "it broke", null], true],
    ];
    for (const [args, expected] of rows) expect(canSend(...args)).toBe(expected);
  });
});

// A copy that can't send saves the report through the core, and says so only
// once the file is written.
describe("saving the report as a file", () => {
  afterEach(() => setHomeFolder(""));

  it("says where the file went, in the home's short form", async () => {
    setHomeFolder("/home/ann");
    const saved: string[] = [];
    const said = await saveReport("Problem report\n", async (text) => {
      saved.push(text);
      return "/home/ann/Downloads/vantoli-report (2).txt";
    });
    expect(saved).toEqual(["Problem report\n"]);
    expect(said).toEqual({ text: "The report was saved as ~/Downloads/vantoli-report (2).txt.", error: false });
  });

  it("shows the reason, and no word of a save, when the core could not write it", async () => {
    const said = await saveReport("x", () =>
      Promise.reject(new Error("The report couldn't be saved in /home/ann/Downloads: No space left on device")),
    );
    expect(said.error).toBe(true);
    expect(said.text).toBe("The report couldn't be saved in /home/ann/Downloads: No space left on device");
    expect(said.text).not.toMatch(/was saved/);
  });
});

// The install count that onboarding and the terms gate store is what their
// switch shows: in a copy that sends nothing, off whatever the choice.
describe("install count at acceptance", () => {
  it("stores the choice only where the copy can count", async () => {
    const rows: [share: boolean, sendsNothing: boolean, stored: boolean][] = [
      [true, true, false],
      [false, true, false],
      [true, false, true],
      [false, false, false],
    ];
    for (const [share, sendsNothing, stored] of rows) {
      const sent: boolean[] = [];
      await acceptTerms(share, sendsNothing, async (value) => {
        sent.push(value);
        return null;
      });
      expect(sent).toEqual([stored]);
      expect(countInstall(share, sendsNothing)).toBe(stored);
    }
  });
});

describe("update dismissal", () => {
  const at = 1_000_000;
  it("holds the same version for one day", () => {
    const stored = JSON.stringify({ version: "1.3.0", at });
    expect(isDismissed("1.3.0", at + 86_399_999, stored)).toBe(true);
    expect(isDismissed("1.3.0", at + 86_400_000, stored)).toBe(false);
    expect(isDismissed("1.4.0", at + 1, stored)).toBe(false);
    expect(isDismissed("1.3.0", at, "not json")).toBe(false);
    expect(isDismissed("1.3.0", at, null)).toBe(false);
  });
});
