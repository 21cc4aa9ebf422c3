// The page's main flows against the real executable, one fresh home each.
// A flow fails, naming them, when this build lacks commands it needs.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import {
  exists,
  LATER_VIEWS,
  nav,
  onboardThroughCore,
  openBrowser,
  screenshots,
  shownAfterWork,
  tinyPng,
  toastWith,
  waitFor,
  waitOnCore,
  withApp,
  writeFiles,
} from "./harness.mjs";

const SCREENSHOTS = {
  "Downloads/Screenshot 2026-09-12 at 10.00.00.png": tinyPng(1),
  "Downloads/Screenshot 2026-09-13 at 11.30.00.png": tinyPng(2),
  "Desktop/Screenshot 2026-09-14 at 09.15.00.png": tinyPng(3),
};

const FRAME = ["get_status", "legal_status", "accept_terms", "complete_onboarding"];

const pdf = (words) => Buffer.from(`%PDF-1.4\n% ${words}\n%%EOF\n`);


// Each flow has its own home, executable and browser, so they run side by side.
describe("browser flows", { concurrency: 2 }, () => {
  test("onboarding: terms, folders, mode, preview, organize and undo the first session", async (t) => {
    const needs = [
      ...FRAME,
      "suggested_folders",
      "get_settings",
      "save_settings",
      "scan",
      "list_proposals",
      "set_autostart",
      "approve",
      "undo_session",
    ];
    await withApp(t, { needs, files: SCREENSHOTS }, async (app) => {
      const { page, problems } = await openBrowser(app);
      await page.getByRole("heading", { name: "Turn messy folders into organized files." }).waitFor();
      assert.equal(await page.getByTestId("step-label").textContent(), "Step 1 of 4 · Welcome");
      await screenshots(page, "onboarding-welcome");

      // The legal links open the viewer without ticking the box.
      const agree = page.getByRole("checkbox").first();
      const chooseFolders = page.getByRole("button", { name: "Choose folders" });
      assert.equal(await chooseFolders.isDisabled(), true);
      await page.getByRole("button", { name: "Terms of Use", exact: true }).click();
      await page.getByRole("dialog", { name: "Terms of Use" }).waitFor();
      assert.equal(await agree.isChecked(), false);
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "Terms of Use" }).waitFor({ state: "detached" });

      // This copy sends nothing: its install count shows off, and off is what is stored.
      const count = page.getByRole("switch", { name: "Count my install anonymously" });
      await page.getByText("This copy doesn't send anything.").waitFor();
      assert.equal(await count.getAttribute("aria-checked"), "false");
      const accepted = page.waitForRequest((request) => new URL(request.url()).pathname === "/invoke/accept_terms");
      await agree.check();
      await chooseFolders.click();
      await page.getByRole("heading", { name: "Which folders should Vantoli keep tidy?" }).waitFor();
      assert.deepEqual(JSON.parse((await accepted).postData()), { shareUsage: false });
      const legal = await app.invoke("legal_status");
      assert.equal(legal.accepted, true, "leaving the first step accepts the terms");
      assert.equal((await app.invoke("get_settings")).shareUsage, false);

      // Recommended folders start chosen; another folder is typed in a browser.
      const downloads = page.getByRole("button", { name: /Downloads/ });
      assert.equal(await downloads.getAttribute("aria-pressed"), "true");
      const projects = path.join(app.home, "Projects");
      await mkdir(projects);
      await page.getByRole("button", { name: "Another folder…" }).click();
      const typed = page.getByRole("dialog", { name: "Choose a folder" });
      await typed.getByRole("textbox").fill(projects);
      await typed.getByRole("button", { name: "Choose" }).click();
      const added = page.getByRole("button", { name: /Projects/ });
      assert.equal(await added.getAttribute("aria-pressed"), "true");
      await added.click();
      assert.equal(await added.getAttribute("aria-pressed"), "false");
      await screenshots(page, "onboarding-folders");
      await page.getByRole("button", { name: "Continue" }).click();

      // Automation: Review everything, with year folders.
      await page.getByRole("heading", { name: "How much should Vantoli do on its own?" }).waitFor();
      assert.equal(await page.getByRole("radio", { name: /Balanced/ }).getAttribute("aria-checked"), "true");
      await page.getByRole("radio", { name: /Review everything/ }).click();
      await page.getByText("Optional: how date folders are arranged").click();
      await page.getByRole("button", { name: "Year", exact: true }).click();
      await page.getByText("Invoices/Amazon/2026 · Screenshots/2026", { exact: true }).waitFor();
      await page.getByRole("button", { name: "Preview changes" }).click();

      // Preview: nothing has moved yet.
      await shownAfterWork(app, page.getByRole("heading", { name: "Here's what Vantoli would do" }));
      assert.match(
        await page.locator(".lead").textContent(),
        /^Nothing has changed yet\. Scanned \d+ items?; \d+ left exactly where they are\.$/,
      );
      for (const file of Object.keys(SCREENSHOTS))
        assert.ok(exists(path.join(app.home, file)), `${file} is still in place`);
      assert.equal((await app.invoke("get_settings")).dateLayout, "year");
      const organizeButton = page.getByRole("button", { name: /^Organize \d+ files?$/ });
      const selectedCount = () => organizeButton.textContent().then((text) => Number(/\d+/.exec(text)[0]));
      const chosen = await selectedCount();
      assert.ok(chosen >= 1, "at least one screenshot is sure enough to be chosen");
      assert.ok(Number(await page.getByTestId("figure-organize").textContent()) >= chosen);
      await page.getByTestId("before-after").waitFor();
      assert.ok(await page.getByRole("button", { name: "Finish setup without moving files" }).isVisible());
      await screenshots(page, "onboarding-preview");

      // Choose files: unticking one lowers the count.
      await page.getByRole("button", { name: "Choose files" }).click();
      const firstRow = page.getByTestId("proposal-row").first();
      const box = firstRow.getByRole("checkbox");
      const wasChecked = await box.isChecked();
      await box.click();
      assert.equal(await selectedCount(), wasChecked ? chosen - 1 : chosen + 1);
      await box.click();
      assert.equal(await selectedCount(), chosen);

      await organizeButton.click();
      await shownAfterWork(app, page.getByRole("heading", { name: /^Tidied \d+ files?\.$/ }));
      const moved = Object.keys(SCREENSHOTS).filter((file) => !exists(path.join(app.home, file)));
      assert.equal(moved.length, chosen, "every chosen file moved");
      await screenshots(page, "onboarding-done");

      await page.getByRole("button", { name: "Undo this session" }).click();
      await toastWith(app, `Restored ${chosen} file${chosen === 1 ? "" : "s"}. Vantoli will leave them be.`);
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      for (const file of Object.keys(SCREENSHOTS)) assert.ok(exists(path.join(app.home, file)), `${file} is back`);

      const settings = await app.invoke("get_settings");
      assert.equal(settings.onboarded, true);
      assert.equal(settings.mode, "review");
      assert.deepEqual(settings.watched, [path.join(app.home, "Downloads"), path.join(app.home, "Desktop")]);
      assert.equal(
        await page.getByRole("dialog", { name: "Terms of Use and Privacy Policy" }).count(),
        0,
        "no terms gate after onboarding",
      );
      assert.deepEqual(problems, []);
    });
  });

  test("the first hour: unticked files stay, copies wait in Cleanup, the plain name is kept", async (t) => {
    const needs = [
      ...FRAME,
      "suggested_folders",
      "get_settings",
      "save_settings",
      "scan",
      "list_proposals",
      "set_autostart",
      "approve",
      "ignore",
      "list_sessions",
      "session_actions",
      "undo_session",
    ];
    const invoice = pdf("invoice");
    const files = {
      ...SCREENSHOTS,
      "Downloads/Invoice_2026-03.pdf": invoice,
      "Desktop/Invoice_2026-03 (1).pdf": invoice,
    };
    await withApp(t, { needs, files }, async (app) => {
      const original = path.join(app.home, "Downloads/Invoice_2026-03.pdf");
      const copy = path.join(app.home, "Desktop/Invoice_2026-03 (1).pdf");
      const keptScreenshot = path.join(app.home, "Downloads/Screenshot 2026-09-13 at 11.30.00.png");
      // Nothing sets copies aside by itself: every one waits for the user.
      const settings = await app.invoke("get_settings");
      await app.invoke("save_settings", { settings: { ...settings, autoCleanup: false } });

      const { page, problems } = await openBrowser(app);
      await page.getByRole("checkbox").first().check();
      await page.getByRole("button", { name: "Choose folders" }).click();
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("button", { name: "Preview changes" }).click();
      await shownAfterWork(app, page.getByRole("heading", { name: "Here's what Vantoli would do" }));
      await page.getByText("1 cleanup suggestion will wait in Cleanup — nothing is archived without you.").waitFor();
      const preview = await app.invoke("list_proposals", { group: "all" });
      const untick = preview.find((p) => p.src === keptScreenshot);
      const invoiceMove = preview.find((p) => p.src === original);
      assert.ok(untick && untick.confidence >= 75, "the screenshot starts ticked");
      assert.ok(invoiceMove && invoiceMove.confidence >= 75, "the invoice starts ticked");
      assert.equal(preview.find((p) => p.src === copy)?.kind, "duplicate");

      await page.getByRole("button", { name: "Choose files" }).click();
      await page.locator(`[data-proposal-id="${untick.id}"]`).getByRole("checkbox").uncheck();
      const organizeButton = page.getByRole("button", { name: /^Organize \d+ files?$/ });
      await organizeButton.click();
      await shownAfterWork(app, page.getByRole("heading", { name: /^Tidied \d+ files?\.$/ }));
      const moved = path.join(invoiceMove.destDir, invoiceMove.newName ?? "Invoice_2026-03.pdf");
      assert.ok(exists(moved), "the ticked invoice moved");
      assert.ok(exists(keptScreenshot), "the unticked screenshot stayed");
      await page.getByRole("button", { name: "Open Vantoli" }).click();
      await page.getByRole("navigation", { name: "Main" }).waitFor();

      // A pass that may apply leaves the unticked file alone, and the copy of
      // the moved invoice stays in Cleanup rather than vanishing for a day.
      await app.invoke("scan", { apply: true });
      assert.ok(exists(keptScreenshot), "no pass moves the unticked screenshot");
      const cleanup = await app.invoke("list_proposals", { group: "cleanup" });
      const duplicate = cleanup.find((p) => p.src === copy);
      assert.equal(duplicate?.kind, "duplicate", "the copy waits in Cleanup");
      assert.equal(duplicate.duplicateOf, moved);
      await page.keyboard.press("Control+3");
      await page.getByRole("heading", { name: "Cleanup", level: 1 }).waitFor();
      await page.locator(`[data-proposal-id="${duplicate.id}"]`).waitFor();

      // Undone, the invoice is back beside no copy but the one with "(1)",
      // which arrived with it: a pass over its folder keeps the plain name.
      const sessions = await app.invoke("list_sessions", { limit: 10 });
      const first = sessions.find((s) => s.label === "First tidy-up");
      await app.invoke("undo_session", { id: first.id });
      assert.ok(exists(original));
      await app.invoke("scan", { apply: false, watched: [path.join(app.home, "Downloads")] });
      const after = await app.invoke("list_proposals", { group: "all" });
      assert.equal(after.find((p) => p.src === original)?.kind, "organize", "the plain name is no copy");
      assert.ok(!after.some((p) => p.kind === "duplicate" && p.duplicateOf === copy), "nothing keeps the (1) copy");

      // Archiving the copy: the last batch says it was set aside, not organized.
      await app.invoke("scan", { apply: false });
      const again = (await app.invoke("list_proposals", { group: "cleanup" })).find((p) => p.src === copy);
      assert.equal(again?.duplicateOf, original);
      const row = page.locator(`[data-proposal-id="${again.id}"]`);
      await row.waitFor();
      await row.getByRole("button", { name: "Archive", exact: true }).click();
      await toastWith(app, "Archived 1 file. Nothing was deleted.");
      await page.keyboard.press("Control+1");
      await page.locator(".undo-strip").filter({ hasText: "1 file set aside · Cleaned up 1 file" }).waitFor();
      assert.deepEqual(problems, []);
    });
  });

  test("a copy that just arrived waits a day, and Cleanup offers it meanwhile", async (t) => {
    const needs = [...FRAME, "set_paused", "scan", "waiting", "list_proposals", "ignore"];
    const bill = pdf("brightwell energy december");
    const files = {
      "Desktop/invoice-brightwell-energy-dec.pdf": bill,
      "Downloads/invoice-brightwell-energy-dec (1).pdf": bill,
    };
    await withApp(t, { needs, files }, async (app) => {
      await onboardThroughCore(app, "balanced");
      // Paused, no pass moves the original from under its copy.
      await app.invoke("set_paused", { paused: true });
      const copy = path.join(app.home, "Downloads/invoice-brightwell-energy-dec (1).pdf");
      await app.invoke("scan", { apply: false });
      const waits = async () => (await app.invoke("waiting")).some((w) => w.path === copy && w.kind === "duplicate");
      assert.ok(await waits(), "the copy waits a day before it is set aside");
      const offered = (await app.invoke("list_proposals", { group: "cleanup" })).find((p) => p.src === copy);
      assert.equal(offered?.kind, "duplicate", "meanwhile Cleanup offers it");

      const { page, problems } = await openBrowser(app);
      await nav(page, "Cleanup");
      await page.getByRole("heading", { name: "Cleanup", level: 1 }).waitFor();
      const row = page.locator(`[data-proposal-id="${offered.id}"]`);
      await row.getByRole("button", { name: "Archive", exact: true }).waitFor();
      await row.getByRole("button", { name: "Keep", exact: true }).click();
      await toastWith(app, "Kept. Vantoli won't suggest it again.");
      await waitFor(async () => !(await waits()), "the kept copy to leave the waiting list");
      await page.getByText("Nothing to clean up").waitFor();
      assert.ok(exists(copy), "keeping both leaves the copy where it is");
      assert.deepEqual(problems, []);
    });
  });

  test("live updates: the page follows changes made by the core", async (t) => {
    const needs = [...FRAME, "set_paused", "scan"];
    await withApp(t, { needs }, async (app) => {
      await onboardThroughCore(app, "balanced");
      const { page, problems } = await openBrowser(app);
      const sideStatus = page.getByTestId("side-status");
      await sideStatus.filter({ hasText: "Automatic moves on" }).waitFor();
      // The watcher's first full pass may already have run (8 s after start).
      assert.ok(
        ["Ready to check your folders", "Your watched folders are up to date"].includes(
          await page.getByTestId("headline").textContent(),
        ),
      );
      await screenshots(page, "home");

      await app.invoke("set_paused", { paused: true });
      await sideStatus.filter({ hasText: "Automation paused" }).waitFor();
      await page.getByTestId("headline").filter({ hasText: "Vantoli is paused" }).waitFor();
      assert.ok(await page.getByText("It's still watching, but nothing will move until you resume.").isVisible());
      await app.invoke("set_paused", { paused: false });
      await sideStatus.filter({ hasText: "Automatic moves on" }).waitFor();

      // A file that arrives and a pass the core runs show up without a reload.
      await writeFiles(app.home, { "Downloads/Screenshot 2026-10-01 at 08.00.00.png": tinyPng(9) });
      const stats = await app.invoke("scan", { apply: true });
      assert.ok(stats.scanned >= 1);
      await waitFor(async () => {
        if (stats.autoApplied > 0) return (await page.getByTestId("activity-row").count()) > 0;
        if (stats.review > 0) return (await page.getByTestId("badge-review").textContent()) === String(stats.review);
        return (await page.getByTestId("headline").textContent()) === "Your watched folders are up to date";
      }, "the page to show the pass");
      assert.deepEqual(problems, []);
    });
  });

  test("review: groups, filters, move, dismiss, undo and the destination editor", async (t) => {
    const needs = [...FRAME, "scan", "list_proposals", "approve", "ignore", "correct", "folder_suggestions", "undo_session"];
    const files = {
      ...SCREENSHOTS,
      "Downloads/Invoice_2026-03.pdf": pdf("invoice"),
      // A picture named like a PDF: the core is unsure of it.
      "Downloads/Invoice_2026-04.pdf": tinyPng(7),
      "Documents/Reports/q1.txt": "first quarter\n",
    };
    await withApp(t, { needs, files }, async (app) => {
      await onboardThroughCore(app, "review");
      await app.invoke("scan", { apply: true });
      const pending = await app.invoke("list_proposals", { group: "organize" });
      const unsure = pending.filter((p) => p.confidence >= 50 && p.confidence < 75);
      assert.ok(pending.length >= 4, "the pass proposes moves for the screenshots and the invoices");
      assert.equal(unsure.length, 1, "the invoice that is really a picture is unsure");

      const { page, problems } = await openBrowser(app);
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      assert.equal(await page.getByTestId("badge-review").textContent(), String(pending.length));
      await page.keyboard.press("Control+2");
      await page.getByRole("heading", { name: "Review", level: 1 }).waitFor();
      await page.getByTestId("proposal-row").first().waitFor();
      assert.equal(await page.getByTestId("proposal-row").count(), pending.length);
      assert.ok(await page.getByText("You're in “Review everything” mode").isVisible());

      // Groups by category, the largest first.
      const sizes = new Map();
      for (const p of pending) sizes.set(p.category, (sizes.get(p.category) ?? 0) + 1);
      const expectedOrder = [...sizes.keys()].sort((a, b) => sizes.get(b) - sizes.get(a));
      const groups = page.getByTestId("review-group");
      assert.deepEqual(
        await groups.evaluateAll((nodes) => nodes.map((n) => n.getAttribute("data-category"))),
        expectedOrder,
      );
      await screenshots(page, "review");

      // Filters count over the whole list; the selection survives a change of filter.
      const filters = page.getByRole("group", { name: "Confidence" });
      await filters.getByRole("button", { name: `Unsure ${unsure.length}` }).click();
      assert.equal(await page.getByTestId("proposal-row").count(), unsure.length);
      await page.locator(`[data-proposal-id="${unsure[0].id}"]`).waitFor();
      await filters.getByRole("button", { name: `All ${pending.length}` }).click();
      await page.getByRole("checkbox", { name: "Select all" }).check();
      await page.getByRole("button", { name: `Move ${pending.length} selected` }).waitFor();
      await filters.getByRole("button", { name: `Likely ${pending.length - unsure.length}` }).click();
      await page.getByRole("button", { name: `Move ${pending.length - unsure.length} selected` }).waitFor();
      await filters.getByRole("button", { name: `All ${pending.length}` }).click();
      await page.getByRole("checkbox", { name: "Select all" }).uncheck();
      await page.getByRole("button", { name: `Move all ${pending.length}` }).waitFor();

      // Dismiss one screenshot, move another and undo the move from its toast.
      const [dismissed, movedOne] = pending.filter((p) => p.category === "Screenshot");
      await page.locator(`[data-proposal-id="${dismissed.id}"]`).getByRole("button", { name: "Dismiss" }).click();
      await toastWith(app, "Vantoli will leave that file alone.");
      await page.locator(`[data-proposal-id="${dismissed.id}"]`).waitFor({ state: "detached" });
      assert.ok(exists(dismissed.src), "a dismissed file stays where it is");

      await page
        .locator(`[data-proposal-id="${movedOne.id}"]`)
        .getByRole("button", { name: "Move", exact: true })
        .click();
      const toast = await toastWith(app, "Moved 1 file.");
      await page.locator(`[data-proposal-id="${movedOne.id}"]`).waitFor({ state: "detached" });
      assert.equal(exists(movedOne.src), false, "the approved file moved");
      await toast.getByRole("button", { name: "Undo" }).click();
      await waitOnCore(app, () => exists(movedOne.src), "the undone file to be back");
      // The undo proposes the file again; once the list shows it, the groups
      // have their new order and no row moves under the next click.
      await page.getByTestId("proposal-row").filter({ hasText: path.basename(movedOne.src) }).waitFor();
      await waitFor(
        async () => (await page.getByTestId("proposal-row").count()) === pending.length - 1,
        "the list to show every proposal left",
      );

      // The destination editor suggests folders as the name is typed, and a save replaces the row.
      const invoice = pending.find((p) => p.category === "Invoice" && p.confidence >= 75);
      const row = page.locator(`[data-proposal-id="${invoice.id}"]`);
      await row.getByRole("button", { name: "Edit destination" }).click();
      const destination = row.getByRole("textbox", { name: /Destination folder/ });
      assert.equal(await destination.inputValue(), invoice.destDir.replace(app.home, "~"));
      await destination.fill("~/Documents/Rep");
      await row.getByRole("button", { name: "~/Documents/Reports", exact: true }).click();
      assert.equal(await destination.inputValue(), "~/Documents/Reports");
      await screenshots(page, "review-editor");
      await row.getByRole("button", { name: "Save", exact: true }).click();
      await toastWith(app, "Saved for this file. Similar files will ask first until you approve a destination rule.");
      await row.getByRole("textbox", { name: /Destination folder/ }).waitFor({ state: "detached" });
      await row.getByText("~/Documents/Reports", { exact: true }).waitFor();
      const corrected = (await app.invoke("list_proposals", { group: "organize" })).find((p) => p.id === invoice.id);
      assert.equal(corrected.destDir, path.join(app.home, "Documents", "Reports"));
      assert.equal(corrected.newName, null, "an unchanged name is sent as null");

      await page.getByRole("group", { name: "Review layout" }).getByRole("button", { name: "Before & after" }).click();
      await page.getByTestId("before-after").waitFor();
      await screenshots(page, "review-before-after");
      assert.deepEqual(problems, []);
    });
  });

  test("cleanup and history: archive, keep, undo a batch and put everything back", async (t) => {
    const needs = [
      ...FRAME,
      "scan",
      "list_proposals",
      "approve",
      "ignore",
      "archive_info",
      "list_sessions",
      "session_actions",
      "undo_session",
      "undo_all",
    ];
    const report = pdf("quarterly report, the one copy we keep");
    const files = {
      ...SCREENSHOTS,
      "Documents/Reports/quarterly-report.pdf": report,
      "Downloads/quarterly-report.pdf": report,
      "Downloads/old-tool_1.0_amd64.deb": {
        data: Buffer.from("!<arch>\ndebian-binary   0  0     0     100644  4         `\n2.0\n"),
        ageDays: 90,
      },
    };
    await withApp(t, { needs, files }, async (app) => {
      await onboardThroughCore(app, "balanced");
      // Sure screenshots move at once in one automatic session; cleanup waits.
      const stats = await app.invoke("scan", { apply: true });
      assert.ok(stats.autoApplied >= 1, "the screenshots move by themselves");
      const pending = await app.invoke("list_proposals", { group: "cleanup" });
      assert.ok(pending.length >= 1, "the pass proposes the duplicate or the old installer");

      const { page, problems } = await openBrowser(app);
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      assert.equal(await page.getByTestId("badge-cleanup").textContent(), String(pending.length));
      await page.keyboard.press("Control+3");
      await page.getByRole("heading", { name: "Cleanup", level: 1 }).waitFor();
      await page.getByTestId("proposal-row").first().waitFor();
      assert.equal(await page.getByTestId("proposal-row").count(), pending.length);
      await page.getByTestId("archive-card").filter({ hasText: "Empty — " }).waitFor();
      await page.getByText("Select files to set aside").waitFor();
      await screenshots(page, "cleanup");

      const [archived, kept] = pending;
      const row = page.locator(`[data-proposal-id="${archived.id}"]`);
      await row.getByRole("checkbox").check();
      await page.getByText(/^1 selected · /).waitFor();
      await page.getByRole("button", { name: "Archive 1" }).click();
      await toastWith(app, "Archived 1 file. Nothing was deleted.");
      await row.waitFor({ state: "detached" });
      assert.equal(exists(archived.src), false, "the archived file left its folder");
      await page
        .getByTestId("archive-card")
        .filter({ hasText: /^Vantoli Archive1 file · / })
        .waitFor();
      if (kept) {
        await page.locator(`[data-proposal-id="${kept.id}"]`).getByRole("button", { name: "Keep" }).click();
        await toastWith(app, "Kept. Vantoli won't suggest it again.");
        assert.ok(exists(kept.src));
      }

      // History: both batches of today, the archive's opened on its actions.
      await nav(page, "History & undo");
      await page.getByRole("heading", { name: "History", level: 1 }).waitFor();
      await page.getByRole("heading", { name: "Today" }).waitFor();
      const session = page.getByTestId("session-row").filter({ hasText: "Cleaned up 1 file" });
      await session.waitFor();
      const automatic = page.getByTestId("session-row").filter({ hasText: "Organized automatically" });
      await automatic.waitFor();
      await session.getByRole("button", { name: /Cleaned up 1 file/ }).click();
      await session.getByTestId("activity-row").first().waitFor();
      assert.equal(await session.getByTestId("activity-row").count(), 1);
      await page.getByRole("combobox", { name: "Show" }).selectOption("auto");
      await automatic.waitFor();
      assert.equal(await session.count(), 0, "the automatic filter hides the approved batch");
      await page.getByRole("combobox", { name: "Show" }).selectOption("all");
      await screenshots(page, "history");

      await session.getByRole("button", { name: "Undo session" }).click();
      await toastWith(app, "Restored 1 file. It's back in Review — use “Organize again” any time.");
      await session.getByText("Undone", { exact: true }).waitFor();
      assert.ok(exists(archived.src), "undo put the file back");
      await page.getByRole("combobox", { name: "Show" }).selectOption("undone");
      await session.waitFor();
      assert.equal(await automatic.count(), 0);
      await page.getByRole("combobox", { name: "Show" }).selectOption("all");

      // Put everything back: the automatic batch too, after a confirmation.
      await page.getByRole("button", { name: "Put everything back" }).click();
      const confirm = page.getByRole("alertdialog", { name: "Put everything back" });
      await confirm.getByText("Move every file Vantoli has ever organized back to where it came from?").waitFor();
      await confirm.getByRole("button", { name: "Put everything back" }).click();
      const one = stats.autoApplied === 1;
      await toastWith(app, `Restored ${stats.autoApplied} file${one ? "" : "s"} — ${one ? "it's" : "they're"} waiting in Review.`);
      await waitOnCore(
        app,
        () => Object.keys(SCREENSHOTS).every((file) => exists(path.join(app.home, file))),
        "every screenshot back in place",
      );
      await automatic.getByText("Undone", { exact: true }).waitFor();
      // The folders the moves made went with the last file out of them.
      assert.equal(exists(path.join(app.home, "Pictures")), false, "no empty folder left behind");
      await page.getByRole("button", { name: "Put everything back" }).waitFor({ state: "detached" });
      await screenshots(page, "history-undone");
      assert.deepEqual(problems, []);
    });
  });

  test("home: while paused, Resume is in sight and resumes", async (t) => {
    const needs = [...FRAME, "set_paused"];
    await withApp(t, { needs }, async (app) => {
      await onboardThroughCore(app, "balanced");
      const { page, problems } = await openBrowser(app);
      await page.getByTestId("hero").waitFor();
      const hero = page.getByTestId("hero");
      const resume = hero.getByRole("button", { name: "Resume" });
      const pause = hero.getByRole("button", { name: "Pause" });
      assert.equal(await pause.isVisible(), false, "Pause sits in the collapsed section while running");

      await app.invoke("set_paused", { paused: true });
      await page.getByTestId("headline").filter({ hasText: "Vantoli is paused" }).waitFor();
      await resume.waitFor({ state: "visible" });
      await screenshots(page, "home-paused");
      await resume.click();
      await page.getByTestId("headline").filter({ hasNotText: "Vantoli is paused" }).waitFor();
      await waitFor(async () => (await app.invoke("get_status")).paused === false, "organizing resumed");
      await resume.waitFor({ state: "detached" });
      assert.equal(await pause.isVisible(), false, "the section folds again once resumed");
      assert.deepEqual(problems, []);
    });
  });

  test("preferences: the tab is remembered and settings survive a save and a reload", async (t) => {
    const needs = [...FRAME, "get_settings", "save_settings"];
    await withApp(t, { needs }, async (app) => {
      await onboardThroughCore(app, "balanced");
      const { page, problems } = await openBrowser(app);
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      await page.keyboard.press("Control+,");
      await page.getByRole("heading", { name: "Preferences", level: 1 }).waitFor();
      const tabs = page.getByRole("tablist", { name: "Preference sections" });
      await tabs.getByRole("tab", { name: /General/ }).waitFor();
      assert.equal(await tabs.getByRole("tab", { name: /General/ }).getAttribute("aria-selected"), "true");
      await screenshots(page, "preferences-general");

      await tabs.getByRole("tab", { name: /Organizing/ }).click();
      const rename = page.getByRole("switch", { name: "Give vague files better names" });
      assert.equal(await rename.getAttribute("aria-checked"), "true");
      await rename.click();
      assert.equal(await rename.getAttribute("aria-checked"), "false");
      await waitFor(async () => (await app.invoke("get_settings")).renameFiles === false, "renameFiles saved as false");

      // A typed number never goes below the minimum, and is saved when left.
      const wait = page.getByRole("spinbutton", { name: "Wait for downloads to finish" });
      await wait.fill("0");
      assert.equal(await wait.inputValue(), "5");
      await wait.press("Tab");
      await waitFor(async () => (await app.invoke("get_settings")).stabilitySecs === 5, "stabilitySecs saved as 5");
      await screenshots(page, "preferences-organizing");

      await page.reload();
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      await nav(page, "Preferences");
      await page.getByRole("tab", { name: /Organizing/ }).waitFor();
      assert.equal(
        await page.getByRole("tab", { name: /Organizing/ }).getAttribute("aria-selected"),
        "true",
        "the tab is remembered",
      );
      assert.equal(
        await page.getByRole("switch", { name: "Give vague files better names" }).getAttribute("aria-checked"),
        "false",
      );
      assert.equal(await page.getByRole("spinbutton", { name: "Wait for downloads to finish" }).inputValue(), "5");
      assert.equal(await page.evaluate(() => localStorage.getItem("vantoli.prefs.tab")), "organizing");

      // A typed folder that is not there is refused in the dialog; an existing one is added.
      await page.getByRole("tab", { name: /General/ }).click();
      await page.getByRole("button", { name: "Add a folder" }).click();
      const chooser = page.getByRole("dialog", { name: "Choose a folder" });
      await chooser.getByRole("textbox", { name: "Folder path" }).fill("~/NoSuchFolder");
      await chooser.getByRole("button", { name: "Choose" }).click();
      await chooser.getByRole("alert").filter({ hasText: "There's no folder at ~/NoSuchFolder." }).waitFor();
      // A folder of the system itself is refused by the rule every way in asks.
      await chooser.getByRole("textbox", { name: "Folder path" }).fill("/usr/share");
      await chooser.getByRole("button", { name: "Choose" }).click();
      await chooser
        .getByRole("alert")
        .filter({ hasText: "Vantoli doesn't organize the system's own folders, and /usr/share lies in one of them." })
        .waitFor();
      await chooser.getByRole("textbox", { name: "Folder path" }).fill("~/Documents");
      await chooser.getByRole("button", { name: "Choose" }).click();
      await chooser.waitFor({ state: "detached" });
      await waitFor(
        async () => (await app.invoke("get_settings")).watched.includes(path.join(app.home, "Documents")),
        "the existing folder saved",
      );
      const watched = (await app.invoke("get_settings")).watched;
      assert.ok(!watched.some((folder) => folder.includes("NoSuchFolder")), "the missing folder was never saved");
      assert.ok(!watched.includes("/usr/share"), "the system's folder was never saved");
      await page.getByText("~/Documents", { exact: true }).waitFor();
      // The refusal is the check's answer, not a failure of the page.
      const refusals = problems.filter((problem) => problem.startsWith("/invoke/check_folder failed"));
      assert.equal(refusals.length, 2);
      problems.splice(0, problems.length, ...problems.filter((problem) => !refusals.includes(problem)));

      // Without a local model the on-device AI says what to install, once and plainly.
      await page.getByRole("tab", { name: /Smart features/ }).click();
      await page
        .getByText(
          "No local model found. To use one, install Ollama with a small model (e.g. “ollama pull llama3.2:3b”). Vantoli works fully without it.",
        )
        .waitFor();
      assert.equal(await page.getByText(/Checking…/).count(), 0);

      // Appearance applies at once and is stored.
      await page.getByRole("tab", { name: /General/ }).click();
      await page.getByRole("group", { name: "Appearance" }).getByRole("button", { name: "Dark" }).click();
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
      await waitFor(async () => (await app.invoke("get_settings")).theme === "dark", "theme saved as dark");
      await page.getByRole("group", { name: "Appearance" }).getByRole("button", { name: "Auto" }).click();
      await waitFor(async () => (await app.invoke("get_settings")).theme === "auto", "theme saved as auto");

      // The later views are in the sidebar with a plain empty state.
      for (const label of LATER_VIEWS) {
        await nav(page, label);
        await page.locator(".main-area h1").first().waitFor();
        await screenshots(page, `view-${label.toLowerCase().replace(/[^a-z]+/g, "-")}`);
      }

      // At 900 px or less the sidebar is an icon rail.
      await page.setViewportSize({ width: 880, height: 700 });
      await waitFor(
        () => page.evaluate(() => document.querySelector(".sidebar").getBoundingClientRect().width === 64),
        "the sidebar to collapse",
      );
      assert.equal(await page.getByText("More tools").isVisible(), false);
      await screenshots(page, "narrow-window");
      assert.deepEqual(problems, []);
    });
  });
});
