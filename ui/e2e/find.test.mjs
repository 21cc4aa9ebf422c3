// Find files against the real executable: a word inside a PDF and a text file
// with its excerpt, opening and showing a hit, a moved file found by its old
// name; and Home's "Organize a folder" saying which file it left alone and why,
// and opening Review on that folder's suggestions alone.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import {
  exists,
  nav,
  onboardThroughCore,
  openBrowser,
  recordFileCalls,
  screenshots,
  tinyPng,
  toastWith,
  waitFor,
  withApp,
} from "./harness.mjs";

// A one-page PDF whose page shows `text` in Helvetica.
function textPdf(text) {
  const content = `BT /F1 14 Tf 72 720 Td (${text}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let body = "%PDF-1.4\n";
  const offsets = objects.map((object, i) => {
    const at = body.length;
    body += `${i + 1} 0 obj\n${object}\nendobj\n`;
    return at;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) body += `${String(at).padStart(10, "0")} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body, "latin1");
}

const FILES = {
  "Downloads/kitchen-quote.pdf": textPdf("Quote for the marmoleum kitchen floor, fitted in May"),
  "Downloads/meeting-notes.txt": "Minutes: the zebrafish aquarium budget was approved for the office.",
  "Downloads/Screenshot 2026-09-12 at 10.00.00.png": tinyPng(1),
};



describe("find files", { concurrency: 2 }, () => {
  test("words inside documents with their excerpt, open and show, a moved file by its old name", async (t) => {
    const needs = ["get_status", "legal_status", "scan", "list_proposals", "approve", "search_files", "open_file", "reveal"];
    await withApp(t, { needs, files: FILES }, async (app) => {
      await onboardThroughCore(app, "review");
      await app.invoke("scan", { apply: true });
      // The screenshot moves through an approval, as the user's OK would move it.
      const proposals = await app.invoke("list_proposals", { group: "organize" });
      const shot = proposals.find((p) => p.name.startsWith("Screenshot"));
      assert.ok(shot, `a proposal for the screenshot: ${JSON.stringify(proposals)}`);
      const applied = await app.invoke("approve", { ids: [shot.id] });
      assert.equal(applied.done, 1, JSON.stringify(applied));
      const movedTo = path.join(shot.destDir, shot.newName ?? shot.name);
      await waitFor(() => exists(movedTo), "the screenshot in its new folder");

      const { page, problems } = await openBrowser(app);
      const calls = await recordFileCalls(page);
      await nav(page, "Find files");
      await page.getByRole("heading", { name: "Find", exact: true }).waitFor();
      const box = page.getByRole("searchbox", { name: "Search files" });
      await waitFor(() => box.evaluate((input) => document.activeElement === input), "the search box to take the focus");
      const hits = page.getByRole("list", { name: "Files found" }).getByTestId("find-hit");

      // Without a query: what was seen lately.
      await page.getByRole("heading", { name: "Recently seen" }).waitFor();
      await waitFor(async () => (await hits.count()) >= 3, "the recently seen files");

      // A word that only the PDF's page holds.
      await box.fill("marmoleum");
      await page.getByTestId("find-reading").getByText("“marmoleum”").waitFor();
      await waitFor(async () => (await hits.count()) === 1, "one hit for marmoleum");
      const pdfHit = hits.first();
      assert.equal(await pdfHit.getByTitle("Preview this file").textContent(), "kitchen-quote.pdf");
      assert.match(await pdfHit.getByTestId("find-snippet").textContent(), /marmoleum kitchen floor/);
      assert.match(await pdfHit.textContent(), /~\/Downloads · .+ · \d+(\.\d)? (B|KB)/);
      await screenshots(page, "find-word");

      // A month is a window on the change time, and its reading says so.
      await box.fill("invoice from march");
      await page.getByTestId("find-reading").getByText(/^changed in March \d{4}$/).waitFor();
      await page.getByTestId("find-reading").getByText("Invoices", { exact: true }).waitFor();
      await box.fill("marmoleum");
      await waitFor(async () => (await hits.count()) === 1, "one hit for marmoleum again");
      await pdfHit.getByRole("button", { name: "Open", exact: true }).click();
      await pdfHit.getByRole("button", { name: "Show in Files" }).click();
      await waitFor(() => calls.length === 2, "open and show calls");
      assert.deepEqual(
        calls.map((c) => [c.name, c.args.path]),
        [
          ["open_file", path.join(app.home, "Downloads", "kitchen-quote.pdf")],
          ["reveal", path.join(app.home, "Downloads", "kitchen-quote.pdf")],
        ],
      );

      // The text file, opened by a double click on its row.
      await box.fill("zebrafish");
      await waitFor(async () => (await hits.count()) === 1 && /meeting-notes/.test(await hits.first().textContent()), "the notes");
      assert.match(await hits.first().getByTestId("find-snippet").textContent(), /zebrafish aquarium budget/);
      await hits.first().dblclick();
      await waitFor(() => calls.length === 3, "the double click to open");
      assert.deepEqual(calls[2], { name: "open_file", args: { path: path.join(app.home, "Downloads", "meeting-notes.txt") } });

      // The moved screenshot, by the name it had in Downloads (its hit keeps
      // an excerpt of its own text when it has one, so the moved-here note
      // is not asked for here).
      await box.fill("screenshot");
      const moved = hits.filter({ hasText: path.basename(movedTo) });
      await moved.first().waitFor();
      assert.match(await moved.first().textContent(), new RegExp(path.basename(path.dirname(movedTo))));
      await moved.first().getByRole("button", { name: "Open", exact: true }).click();
      await waitFor(() => calls.length === 4, "the moved file to open");
      assert.equal(calls[3].args.path, movedTo);
      await screenshots(page, "find-moved");

      await box.fill("qqqzzz");
      await page.getByRole("heading", { name: "No matches" }).waitFor();

      // Home hands its search text over to this view.
      await nav(page, "Home");
      await page.getByRole("textbox", { name: "Search your files" }).fill("marmoleum");
      await page.getByRole("button", { name: "Find", exact: true }).click();
      assert.equal(await page.getByRole("searchbox", { name: "Search files" }).inputValue(), "marmoleum");
      await waitFor(async () => (await hits.count()) === 1, "the handed-over search");
      assert.deepEqual(problems, []);
    });
  });

  test("organizing a folder opens Review on its own suggestions, under a chip that clears", async (t) => {
    const needs = ["get_status", "legal_status", "scan", "scan_folder", "list_proposals", "approval_counts"];
    const files = {
      ...FILES,
      "Scans/scan0001.pdf": textPdf("INVOICE Brightwell Energy Invoice date 14 March 2026 Total EUR 42.00"),
      "Scans/scan0002.pdf": textPdf("INVOICE Dalmoro Telecom Invoice date 2 April 2026 Total EUR 39.90"),
    };
    await withApp(t, { needs, files }, async (app) => {
      await onboardThroughCore(app, "review");
      await app.invoke("scan", { apply: true });
      const before = await app.invoke("list_proposals", { group: "organize" });
      assert.ok(before.length >= 2, `suggestions for Downloads: ${JSON.stringify(before)}`);

      const { page, problems } = await openBrowser(app);
      await page.getByRole("button", { name: "Choose folder" }).click();
      const dialog = page.getByRole("dialog", { name: "Choose a folder" });
      await dialog.getByRole("textbox").fill(path.join(app.home, "Scans"));
      await dialog.getByRole("button", { name: "Choose" }).click();

      await toastWith(app, "2 suggestions for that folder — nothing has moved yet.");
      await page.getByRole("heading", { name: "Review", exact: true }).waitFor();
      const chip = page.getByTestId("review-folder");
      assert.equal(await chip.textContent(), "From ~/Scans");
      const rows = page.getByTestId("proposal-row");
      await waitFor(async () => (await rows.count()) === 2, "the folder's two suggestions alone");
      for (const name of ["scan0001.pdf", "scan0002.pdf"])
        assert.equal(await rows.filter({ hasText: name }).count(), 1, `${name} is listed`);
      await page.getByRole("button", { name: /^Move all 2$/ }).waitFor();
      await screenshots(page, "review-one-folder");

      await chip.getByRole("button", { name: "Show all suggestions" }).click();
      await waitFor(async () => (await rows.count()) === before.length + 2, "every suggestion again");
      assert.equal(await chip.count(), 0);
      assert.deepEqual(problems, []);
    });
  });

  test("organizing a folder names the file it left alone and why", async (t) => {
    const needs = ["get_status", "legal_status", "scan_folder", "reveal"];
    await withApp(t, { needs }, async (app) => {
      await onboardThroughCore(app, "review");
      const folder = path.join(app.home, "Odd");
      await mkdir(folder);
      // "café.txt" written in Latin-1: a name that is no UTF-8 text.
      const name = Buffer.concat([Buffer.from(`${folder}/caf`), Buffer.from([0xe9]), Buffer.from(".txt")]);
      await writeFile(name, "a note");

      const { page, problems } = await openBrowser(app);
      const calls = await recordFileCalls(page);
      await page.getByRole("button", { name: "Choose folder" }).click();
      const dialog = page.getByRole("dialog", { name: "Choose a folder" });
      await dialog.getByRole("textbox").fill(folder);
      await dialog.getByRole("button", { name: "Choose" }).click();

      const toast = page
        .getByTestId("toast")
        .filter({ hasText: "was left alone: Its name isn't readable text — rename it to let Vantoli organize it." });
      await toast.waitFor();
      assert.match(await toast.textContent(), /^That folder already looks tidy\. “caf\uFFFD\.txt” was left alone/);
      await screenshots(page, "organize-left-alone");
      await toast.getByRole("button", { name: "Show in Files" }).click();
      await waitFor(() => calls.length === 1, "the folder to be shown");
      assert.deepEqual(calls[0], { name: "reveal", args: { path: folder } });
      assert.ok(exists(name), "the file stays where it is");
      assert.deepEqual(problems, []);
    });
  });
});
