// Where the user puts a file, it stays: an edit in the onboarding preview
// holds through the watcher's passes, its adoption of a bank and a restart;
// the bank's later statements are proposed there too, whatever payments they
// list; and in "Review everything" mode nothing moves on its own.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/placement.test.mjs
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { exists, onboardThroughCore, openBrowser, shownAfterWork, waitOnCore, withApp, writeFiles } from "./harness.mjs";

const statement = (month) =>
  `Lindqvist Bank\nAccount statement for ${month} 2026\nOpening balance 1,200.00\nClosing balance 1,050.00\n`;
const FILES = {
  "Downloads/statement-2026-01.txt": statement("January"),
  "Downloads/statement-2026-02.txt": statement("February"),
};
const BANK = "Lindqvist Bank";
// The watcher's first full pass comes some seconds after a start; its
// institutions step follows it.
async function adoptedBank(app) {
  return waitOnCore(
    app,
    async () => (await app.invoke("companies")).find((c) => c.name === BANK),
    `the watcher to adopt ${BANK}`,
  );
}

describe("the user's placement holds", { concurrency: 2 }, () => {
  test("one bank, one folder: a place edited in the preview holds, and the bank's later statements are proposed there", async (t) => {
    const needs = [
      "get_status",
      "legal_status",
      "accept_terms",
      "complete_onboarding",
      "scan",
      "list_proposals",
      "correct",
      "approve",
      "companies",
      "add_rule",
      "get_settings",
    ];
    await withApp(t, { needs, files: FILES }, async (app) => {
      const january = path.join(app.home, "Downloads/statement-2026-01.txt");
      const chosen = path.join(app.home, "Documents/Finance/Bank statements");
      const placed = path.join(chosen, "statement-2026-01.txt");
      const pending = async (src) =>
        (await app.invoke("list_proposals", { group: "organize" })).find((p) => p.src === src);

      const { page, problems, context } = await openBrowser(app);
      await page.getByRole("checkbox").first().check();
      await page.getByRole("button", { name: "Choose folders" }).click();
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("button", { name: "Preview changes" }).click();
      await shownAfterWork(app, page.getByRole("heading", { name: "Here's what Vantoli would do" }));

      // ✎ on January's row, the folder typed, Save; then organize with it ticked.
      const proposal = await pending(january);
      assert.ok(proposal, "January is in the preview");
      await page.getByRole("button", { name: "Choose files" }).click();
      const row = page.locator(`[data-proposal-id="${proposal.id}"]`);
      await row.getByRole("button", { name: "Edit destination" }).click();
      await row.getByRole("textbox").first().fill("~/Documents/Finance/Bank statements");
      await row.getByRole("button", { name: "Save", exact: true }).click();
      await page.getByText("Saved for this file.", { exact: false }).first().waitFor();
      const box = row.getByRole("checkbox");
      if (!(await box.isChecked())) await box.check();
      await page.getByRole("button", { name: /^Organize \d+ files?$/ }).click();
      await shownAfterWork(app, page.getByRole("heading", { name: /^Tidied \d+ files?\.$/ }));
      assert.ok(exists(placed), "January went where the user said");
      assert.deepEqual(problems, []);
      await context.close();

      // The watcher adopts the bank by itself; January stays where the user put it.
      const bank = await adoptedBank(app);
      assert.equal(bank.source, "auto:bank");
      assert.ok(exists(placed), "January stayed where the user put it");

      // A rule about a company the bank's statements list payments to, then a
      // new statement that lists one: it is proposed where the user put the
      // bank's statement, not in the bank's new folder nor the rule's.
      await app.invoke("add_rule", { text: "Anything from Brightwell goes in Documents/Finance/Utilities" });
      const march = path.join(app.home, "Downloads/statement-2026-03.txt");
      await writeFiles(app.home, {
        "Downloads/statement-2026-03.txt":
          statement("March") + "15 Mar Dalmoro Telecom Ltd −39.90\n18 Mar Brightwell Energy −54.10\n",
      });
      const offered = await waitOnCore(app, () => pending(march), "the watcher to propose the new statement");
      assert.equal(offered.destDir, chosen);
      assert.ok(exists(march), "the new statement waits for the user's word");
      assert.equal(await pending(placed), undefined, "January is already where its bank's statements go");

      // A restart and its first full pass leave both as they are.
      const before = (await app.invoke("get_settings")).lastScan ?? 0;
      await app.restart();
      await waitOnCore(
        app,
        async () => ((await app.invoke("get_settings")).lastScan ?? 0) > before,
        "the first full pass after the restart",
      );
      assert.ok(exists(placed), "January is still where the user put it after the restart");
      assert.ok(!exists(path.join(bank.path, "statement-2026-01.txt")));
      assert.ok(exists(march));
      assert.equal((await pending(march))?.destDir, chosen);
    });
  });

  test("in Review everything mode the watcher's new bank folder moves nothing", async (t) => {
    const needs = ["accept_terms", "complete_onboarding", "companies", "list_proposals", "list_sessions"];
    await withApp(t, { needs, files: FILES }, async (app) => {
      await onboardThroughCore(app, "review");
      const bank = await adoptedBank(app);
      for (const file of Object.keys(FILES)) assert.ok(exists(path.join(app.home, file)), `${file} stayed`);
      assert.ok(!exists(bank.path), "no files went into the bank's folder");
      assert.deepEqual(await app.invoke("list_sessions", {}), []);
      const pending = await app.invoke("list_proposals", { group: "organize" });
      for (const file of Object.keys(FILES)) {
        const offered = pending.find((p) => p.src === path.join(app.home, file));
        assert.ok(offered, `${file} waits in Review`);
      }
    });
  });
});
