// Life admin against the real executable, over files a real pass recorded:
// Bills & renewals shows the dates the dated-documents pass read out of
// Documents and Desktop, with its tiles, groups and totals, marks a bill paid
// and back, and the tray panel names the same dates as the tray; the Tax pack previews the year's invoices, receipts and salary slips,
// leaves one out and writes a zip that `unzip -t` finds sound and whose
// entries match its index; Find imports a calendar, lists its meetings and
// limits a search to files modified before one of them.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, rmSync } from "node:fs";
import { utimes, writeFile } from "node:fs/promises";
import path from "node:path";
import {
  exists,
  nav,
  onboardThroughCore,
  openBrowser,
  screenshots,
  toastWith,
  waitFor,
  waitOnCore,
  withApp,
  writeFiles,
} from "./harness.mjs";

// `label` may be followed by the item's badge ("Bills & renewals 2").

// "DD/MM/YYYY" of the local day `days` from today.
function dayFromToday(days) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return `${String(d.getDate()).padStart(2, "0")}/${String(d.getMonth() + 1).padStart(2, "0")}/${d.getFullYear()}`;
}

// Bills as their text reads: one three weeks overdue, one this week, one
// this month, a renewal in a few months and a passport years ahead.
function billFiles() {
  const bill = (company, days, amount) =>
    `${company} POWER DISTRIBUTION LTD\nElectricity Bill\nConsumer No. 1234567\nPayment due date: ${dayFromToday(days)}\n` +
    `Total Amount Due: Rs. ${amount}\n`;
  return {
    "Documents/Northgrid bill old.txt": bill("NORTHGRID", -22, "640.00"),
    "Documents/Northgrid bill now.txt": bill("NORTHGRID", 3, "1,200.00"),
    "Documents/Southgrid bill.txt": bill("SOUTHGRID", 20, "800.50"),
    "Documents/policy schedule.txt":
      `Car Insurance Policy Schedule\nPolicy No. 99887766\nRenewal premium (in ₹) 12,345.50\nNext renewal ${dayFromToday(100).replaceAll("/", "-")}`,
    "Desktop/Passport scan.txt": "REPUBLIC OF INDIA\nDate of expiry: 12 Jan 2031\n",
  };
}

// A day inside the range, `offset` days after its first day.
function dayIn(range, offset) {
  const [y, m, d] = range.from.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d + offset)).toISOString().slice(0, 10);
}

describe("life admin", { concurrency: 2 }, () => {
  test("bills and renewals read from the documents, marked paid and back; the panel names the tray's dates", async (t) => {
    const needs = ["get_status", "legal_status", "life_admin", "dated_documents", "dismiss_date", "restore_date"];
    await withApp(t, { needs, files: billFiles() }, async (app) => {
      await onboardThroughCore(app, "review");
      // The watcher's first full pass starts the dated-documents pass.
      const dates = await waitOnCore(app, async () => {
        const list = await app.invoke("dated_documents");
        return list.length >= 5 ? list : null;
      }, "the dated-documents pass to read the five documents");
      const paths = dates.map((d) => path.basename(d.path)).sort();
      assert.deepEqual(paths, [
        "Northgrid bill now.txt",
        "Northgrid bill old.txt",
        "Passport scan.txt",
        "Southgrid bill.txt",
        "policy schedule.txt",
      ]);

      const { page, problems } = await openBrowser(app);
      await nav(page, "Bills & renewals");
      await page.getByRole("heading", { name: "Bills & renewals", exact: true }).waitFor();
      const tiles = page.getByTestId("bill-tiles").getByRole("button");
      await waitFor(async () => /5/.test(await tiles.nth(3).textContent()), "five documents tracked");
      // A bill is named by its sender, as the head of its text gives it.
      assert.deepEqual(await tiles.allTextContents(), [
        "Overdue1Needs attention",
        "Due this week1Next: Electricity bill from Northgrid Power Distribution",
        "Next 30 days2₹2,000.50 to pay",
        "Documents tracked5From new files and the ones you had",
      ]);
      const groups = page.getByTestId("date-group");
      assert.deepEqual(await groups.locator("h3").allTextContents(), [
        "Overdue · 1",
        "Within a week · 1",
        "Within a month · 1",
        "Next few months · 1",
        "Years ahead · 1",
      ]);
      await screenshots(page, "bills");

      // The month tile keeps what is due within 30 days.
      await tiles.nth(2).click();
      await page.getByText("Showing the next 30 days' dates.").waitFor();
      assert.deepEqual(await groups.locator("h3").allTextContents(), ["Within a week · 1", "Within a month · 1"]);
      await page.getByRole("button", { name: "Show all" }).click();

      // Paid, then back.
      const rows = page.getByTestId("date-row");
      const thisWeek = groups.filter({ hasText: "Within a week" }).getByTestId("date-row");
      await thisWeek.getByRole("button", { name: "Paid" }).click();
      await page.getByTestId("toast").filter({ hasText: "Marked paid — no more reminders for Electricity bill from Northgrid Power Distribution." }).waitFor();
      await waitFor(async () => (await rows.count()) === 4, "the paid bill to leave the upcoming list");
      await page.getByRole("group", { name: "Which dates" }).getByRole("button", { name: "Paid & done" }).click();
      await waitFor(async () => (await rows.count()) === 1, "the paid bill under Paid & done");
      await rows.first().getByRole("button", { name: "Undo" }).click();
      await page.getByTestId("toast").filter({ hasText: "Reminders for Electricity bill from Northgrid Power Distribution are back on." }).waitFor();
      await page.getByRole("heading", { name: "Nothing marked paid or done" }).waitFor();

      // The status counts the late bill; Home's banner and dates card and the
      // panel's "Needs you" list it, as the tray menu does.
      const status = await app.invoke("get_status");
      assert.equal(status.datesOverdue, 1);
      assert.equal(status.datesSoon, 1);
      await nav(page, "Home");
      const banner = page.getByRole("region", { name: "Bills and dates due" });
      await banner.getByText("1 overdue · 1 due this week").waitFor();
      await banner.getByText(/Electricity bill from Northgrid Power Distribution was due 22 days ago$/).waitFor();
      await page.locator(".stat-card").filter({ hasText: /^Overdue.*Due 22 days ago/ }).waitFor();
      const url = new URL(app.url);
      url.search = "?panel";
      await page.goto(url.toString());
      const needs = page.getByRole("region", { name: "Needs you" }).locator(".panel-row-name");
      const named = await waitFor(async () => {
        const texts = (await needs.allTextContents()).filter((text) => !/to review$/.test(text));
        return texts.length === 2 ? texts : null;
      }, "the two dates in the panel");
      assert.match(named[0], /^Electricity bill from Northgrid Power Distribution was due 22 days ago/);
      assert.match(named[1], /^Electricity bill from Northgrid Power Distribution is due in 3 days/);
      assert.deepEqual(problems, []);
    });
  });

  test("a tax pack of last year's documents, one left out, checked entry by entry", async (t) => {
    const needs = ["get_status", "legal_status", "scan", "life_admin", "tax_preview", "make_tax_pack"];
    await withApp(t, { needs }, async (app) => {
      await onboardThroughCore(app, "review");
      const { years } = await app.invoke("life_admin");
      const year = years[1];
      const invoiceDay = dayIn(year, 40);
      const receiptDay = dayIn(year, 100);
      const slipDay = dayIn(year, 160);
      await writeFiles(app.home, {
        [`Downloads/invoice-acme-${invoiceDay}.txt`]: "Tax Invoice\nAcme Hosting Ltd\nInvoice number INV-17\nAmount due 1,200",
        [`Downloads/receipt-${receiptDay}.txt`]: "Payment receipt\nThank you for your payment\nTotal paid 20",
        [`Downloads/payslip-${slipDay}.txt`]: "Payslip\nGross pay 4,000\nNet pay 3,100",
        [`Downloads/invoice-globex-${invoiceDay}.txt`]: "Tax Invoice\nGlobex\nInvoice number G-2\nAmount due 90",
        [`Downloads/receipt-lost-${receiptDay}.txt`]: "Payment receipt\nThank you for your payment\nTotal paid 35",
        "Downloads/holiday-notes.txt": "Packing list for the beach",
      });
      await app.invoke("scan", { apply: true });
      // Deleted after it was recorded: shown with why, never counted in.
      rmSync(path.join(app.home, "Downloads", `receipt-lost-${receiptDay}.txt`));
      const expected = await app.invoke("tax_preview", { from: year.from, to: year.to });
      assert.equal(expected.length, 5, JSON.stringify(expected));
      assert.deepEqual(expected.filter((item) => item.reason).map((item) => [item.name, item.reason]),
        [[`receipt-lost-${receiptDay}.txt`, "It was moved or deleted"]]);

      const { page, problems } = await openBrowser(app);
      await nav(page, "Tax pack");
      await page.getByRole("heading", { name: "Tax pack", exact: true }).waitFor();
      const kind = page.getByRole("group", { name: "Tax year" });
      assert.equal(await kind.getByRole("button", { pressed: true }).textContent(), year.label);
      const groups = page.getByTestId("tax-group");
      await waitFor(async () => (await groups.count()) === 3, "three groups of documents");
      assert.deepEqual(
        await groups.evaluateAll((nodes) => nodes.map((n) => n.querySelector("summary").textContent)),
        ["Invoices 2 of 2", "Receipts 1 of 2", "Salary slips 1 of 1"],
      );
      const lost = page.getByRole("checkbox", { name: `Include receipt-lost-${receiptDay}.txt` });
      assert.ok(!(await lost.isChecked()) && (await lost.isDisabled()), "the lost receipt cannot be included");
      assert.deepEqual(await page.getByTestId("tax-item-reason").allTextContents(), ["Left out: it was moved or deleted"]);
      const create = page.getByRole("button", { name: /^Create tax pack/ });
      assert.equal((await create.textContent()).trim(), "Create tax pack (4)");
      await page.getByRole("checkbox", { name: `Include invoice-globex-${invoiceDay}.txt` }).uncheck();
      await waitFor(async () => (await create.textContent()).trim() === "Create tax pack (3)", "three documents to pack");
      assert.equal(await groups.first().locator("summary").textContent(), "Invoices 1 of 2");
      await screenshots(page, "tax-pack");

      await create.click();
      await toastWith(
        app,
        `Tax pack ready — 3 documents copied into one zip. Left out: receipt-lost-${receiptDay}.txt (it was moved or deleted).`,
      );
      const short = year.label.slice(0, year.label.indexOf(" ("));
      const zip = path.join(app.home, "Documents", "Tax packs", `Tax pack ${short}.zip`);
      assert.ok(exists(zip), `${zip} was written`);
      assert.deepEqual(readdirSync(path.dirname(zip)), [path.basename(zip)], "nothing else is left in the folder");
      execFileSync("unzip", ["-tqq", zip]);
      const entries = execFileSync("unzip", ["-Z1", zip], { encoding: "utf8" }).trim().split("\n");
      const index = execFileSync("unzip", ["-p", zip, "Index.csv"], { encoding: "utf8" });
      const rows = index.trim().split("\n");
      assert.equal(rows[0], "Date,Kind,From,File");
      assert.deepEqual(
        rows.slice(1).map((row) => JSON.parse(`[${row.replace(/^([^,]*),/, '"$1",')}]`)[3]),
        entries.slice(0, -1),
      );
      assert.deepEqual(entries, [
        `Invoices/invoice-acme-${invoiceDay}.txt`,
        `Receipts/receipt-${receiptDay}.txt`,
        `Salary slips/payslip-${slipDay}.txt`,
        "Index.csv",
      ]);
      for (const entry of entries.slice(0, -1)) {
        const inside = execFileSync("unzip", ["-p", zip, entry]);
        const original = execFileSync("cat", [path.join(app.home, "Downloads", path.basename(entry))]);
        assert.ok(inside.equals(original), `${entry} holds the document's bytes`);
      }

      // With every document left out there is nothing to pack.
      for (const box of await page.getByRole("checkbox", { name: /^Include / }).all()) {
        if (await box.isEnabled()) await box.uncheck();
      }
      await waitFor(async () => (await create.textContent()).trim() === "Create tax pack (0)", "no document to pack");
      assert.ok(await create.isDisabled(), "Create tax pack is disabled with nothing included");
      assert.deepEqual(problems, []);
    });
  });

  test("a calendar imported in Find limits a search to files from before a meeting", async (t) => {
    const needs = ["get_status", "legal_status", "scan", "import_calendar", "calendar_events", "clear_calendar",
      "search_before_event", "search_files"];
    await withApp(t, { needs }, async (app) => {
      await onboardThroughCore(app, "review");
      // Meeting on 1 March 2025 at 10:00 UTC; one note before it, one after.
      await writeFiles(app.home, {
        "Downloads/acme-agenda.txt": "Agenda for the Acme design review",
        "Downloads/acme-followup.txt": "Acme design review follow-up",
      });
      await utimes(path.join(app.home, "Downloads/acme-agenda.txt"), new Date("2025-02-20T09:00:00Z"), new Date("2025-02-20T09:00:00Z"));
      await utimes(path.join(app.home, "Downloads/acme-followup.txt"), new Date("2025-03-05T09:00:00Z"), new Date("2025-03-05T09:00:00Z"));
      await app.invoke("scan", { apply: true });
      const ics = path.join(app.home, "Documents", "work.ics");
      await writeFile(
        ics,
        [
          "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Example//EN",
          "BEGIN:VEVENT", "UID:acme-review", "DTSTART:20250301T100000Z", "SUMMARY:Acme \"design\" review OR", "END:VEVENT",
          "BEGIN:VEVENT", "UID:standup", "DTSTART:20250210T090000Z", "SUMMARY:Standup", "END:VEVENT",
          "BEGIN:VEVENT", "UID:weekly", "DTSTART:20250203T090000Z", "RRULE:FREQ=WEEKLY", "SUMMARY:Weekly", "END:VEVENT",
          "BEGIN:VEVENT", "UID:paris", "DTSTART;TZID=Europe/Paris:20250204T090000", "SUMMARY:Paris", "END:VEVENT",
          "END:VCALENDAR", "",
        ].join("\r\n"),
      );

      const { page, problems } = await openBrowser(app);
      await nav(page, "Find files");
      await page.getByRole("heading", { name: "Find", exact: true }).waitFor();
      await page.getByText("Optional: find files from before a meeting").click();
      await page.getByRole("button", { name: "Import calendar (.ics)" }).click();
      const dialog = page.getByRole("dialog", { name: "Calendar export (.ics)" });
      // A typed path with nothing at it is refused in the dialog, before any import.
      const missing = path.join(app.home, "Documents", "wrok.ics");
      await dialog.getByRole("textbox").fill(missing);
      await dialog.getByRole("button", { name: "Choose" }).click();
      await dialog.getByRole("alert").filter({ hasText: `There's no file at ${missing}.` }).waitFor();
      // The failed request is noted, with the core's text, on its own time, which may come after the alert.
      const refused = (problem) => problem.startsWith("/invoke/check_file failed");
      await waitFor(async () => problems.some((problem) => refused(problem) && problem.includes("There's no file")), "the refused check noted");
      const refusals = problems.filter(refused);
      assert.equal(refusals.length, 1);
      problems.splice(0, problems.length, ...problems.filter((problem) => !refusals.includes(problem)));
      await dialog.getByRole("textbox").fill(ics);
      await dialog.getByRole("button", { name: "Choose" }).click();
      await page
        .getByTestId("toast")
        .filter({ hasText: "Imported 2 events. 2 skipped (recurring, cancelled, named time zone, or invalid entries)." })
        .waitFor();
      const select = page.getByRole("combobox", { name: "Files modified before" });
      await waitFor(async () => (await select.locator("option").count()) === 3, "the two meetings in the list");
      const labels = await select.locator("option").allTextContents();
      assert.equal(labels[0], "Any time");
      assert.match(labels[1], /^Acme "design" review OR · /);
      assert.match(labels[2], /^Standup · /);

      const hits = page.getByRole("list", { name: "Files found" }).getByTestId("find-hit");
      const box = page.getByRole("searchbox", { name: "Search files" });
      await box.fill("acme");
      await waitFor(async () => (await hits.count()) === 2, "both notes for acme");
      await select.selectOption("acme-review");
      await waitFor(
        async () => (await hits.count()) === 1 && /acme-agenda/.test(await hits.first().textContent()),
        "only the note from before the meeting",
      );
      await page.getByTestId("find-reading").getByText(/Modified before Acme "design" review OR · 01 Mar 2025/).waitFor();
      await screenshots(page, "find-before-meeting");

      await page.getByRole("button", { name: "Clear imported events" }).click();
      await waitFor(async () => (await select.locator("option").count()) === 1, "the meetings cleared");
      assert.equal(await select.inputValue(), "");
      await waitFor(async () => (await hits.count()) === 2, "the search without the meeting");
      assert.deepEqual(problems, []);
    });
  });
});
