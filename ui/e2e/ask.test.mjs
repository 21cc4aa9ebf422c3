// The ask box on Home against the real executable: a request that names a
// folder puts the files it names into that folder and nowhere else. A payslip
// the first tidy-up filed there stays, though its employer is now known as a
// company with a folder of its own, and the answer counts what moved.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/ask.test.mjs
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdir } from "node:fs/promises";
import path from "node:path";
import { exists, nav, onboardThroughCore, openBrowser, toastWith, waitOnCore, withApp } from "./harness.mjs";

const payslip = (employer, month) =>
  `PAYSLIP\n${employer}\nEmployee Alex Doe\nPay date 28.${month}.2026\nBasic pay 3,100.00\nNet pay 2,450.00\n`;
const COMPANY = "Brightmoor Group";
const EMPLOYER = "Brightmoor Looms";
const FILES = {
  "Downloads/payslip-january.txt": payslip(EMPLOYER, "01"),
  "Downloads/payslip-february.txt": payslip("Quillford Textiles", "02"),
};

// Every file below a folder, as paths relative to it.
async function filesBelow(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true }).catch(() => []);
  return entries
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(folder, path.join(entry.parentPath ?? entry.path, entry.name)))
    .sort();
}

describe("the ask box", { concurrency: 2 }, () => {
  test("“Put payslips in my Finance/Payslips folder” moves only into that folder", async (t) => {
    const needs = [
      "accept_terms",
      "complete_onboarding",
      "list_proposals",
      "correct",
      "approve",
      "add_company",
      "set_company_aliases",
      "ask",
    ];
    await withApp(t, { needs, files: FILES }, async (app) => {
      await onboardThroughCore(app, "review");
      const payslips = path.join(app.home, "Documents/Finance/Payslips");
      const january = path.join(app.home, "Downloads/payslip-january.txt");
      const pending = async (src) =>
        (await app.invoke("list_proposals", { group: "organize" })).find((p) => p.src === src);

      // A company of the user's that January does not name yet.
      await app.invoke("add_company", { name: COMPANY });

      // The first tidy-up files January in the folder's year folder.
      const first = await waitOnCore(app, () => pending(january), "January's proposal");
      const year = path.join(payslips, "2026");
      if (first.destDir !== year) await app.invoke("correct", { id: first.id, destDir: year });
      assert.equal((await app.invoke("approve", { ids: [first.id] })).done, 1);
      assert.ok(exists(path.join(year, "payslip-january.txt")));

      // The company is known by January's employer's name since: a pass would
      // now offer January to the company's folder.
      await app.invoke("set_company_aliases", { name: COMPANY, aliases: [EMPLOYER] });

      const { page, problems } = await openBrowser(app);
      await nav(page, "Home");
      await page.getByRole("textbox", { name: "Ask Vantoli" }).fill("Put payslips in my Finance/Payslips folder");
      await page.getByRole("button", { name: "Ask", exact: true }).click();
      await toastWith(app, "Organized 1 matching file.");

      // February went into the folder; January stayed; nothing went anywhere else.
      const documents = (await filesBelow(app.home)).filter((file) => file.endsWith(".txt"));
      assert.deepEqual(documents, [
        "Documents/Finance/Payslips/2026/payslip-february.txt",
        "Documents/Finance/Payslips/2026/payslip-january.txt",
      ]);
      assert.deepEqual(problems, []);
    });
  });
});
