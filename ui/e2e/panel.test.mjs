// The tray panel's page against the real executable: the search with the
// arrow keys and Enter, a move undone from "Recently moved", and a full card
// in the tallest window the panel gets.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { rm } from "node:fs/promises";
import path from "node:path";
import {
  exists,
  onboardThroughCore,
  openBrowser,
  screenshots,
  tinyPng,
  waitFor,
  withApp,
  writeFiles,
} from "./harness.mjs";

const SCREENSHOTS = {
  "Downloads/Screenshot 2026-09-12 at 10.00.00.png": { data: tinyPng(1), ageDays: 3 },
  "Downloads/Screenshot 2026-09-13 at 11.30.00.png": { data: tinyPng(2), ageDays: 2 },
  "Downloads/Screenshot 2026-09-14 at 09.15.00.png": { data: tinyPng(3), ageDays: 1 },
};

const NEEDS = [
  "get_status",
  "accept_terms",
  "complete_onboarding",
  "scan",
  "scan_folder",
  "waiting",
  "search_files",
  "undo_action",
  "open_file",
  "reveal",
  "panel_hide",
  "panel_resize",
  "panel_open_main",
];

// Opens the page in panel mode; the calls that would open a file or a window
// on this machine are answered here and recorded instead.
async function openPanel(app) {
  const opened = await openBrowser(app);
  const { page } = opened;
  const calls = [];
  for (const name of ["open_file", "reveal", "panel_hide", "panel_open_main"]) {
    await page.route(`**/invoke/${name}`, async (route) => {
      calls.push({ name, args: JSON.parse(route.request().postData() ?? "{}") });
      await route.fulfill({ status: 200, contentType: "application/json", body: "null" });
    });
  }
  const resizes = [];
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === "/invoke/panel_resize") resizes.push(JSON.parse(request.postData()).height);
  });
  const url = new URL(app.url);
  url.search = "?panel";
  await page.goto(url.toString());
  await page.getByTestId("panel").waitFor();
  return { ...opened, calls, resizes };
}

describe("tray panel", { concurrency: 2 }, () => {
  test("search: arrows move the selection within the hits, Enter opens, Escape clears then hides", async (t) => {
    await withApp(t, { needs: NEEDS, files: SCREENSHOTS }, async (app) => {
      await onboardThroughCore(app, "balanced");
      await app.invoke("scan", { apply: true });
      const { page, problems, calls, resizes } = await openPanel(app);

      // The window is told the card's height plus the margins, again as the
      // card grows while its lists load.
      const told = async () => {
        const card = await page.getByTestId("panel").boundingBox();
        return resizes.at(-1) === Math.ceil(card.height) + 16;
      };
      await waitFor(told, "a panel_resize call of the card's height");

      const box = page.getByRole("combobox", { name: "Find a file" });
      await box.fill("screenshot");
      const options = page.getByRole("listbox", { name: "Files found" }).getByRole("option");
      await waitFor(async () => (await options.count()) === 3, "three hits");
      await screenshots(page, "panel-search");
      const selected = async () => {
        const flags = await options.evaluateAll((list) => list.map((o) => o.getAttribute("aria-selected")));
        return flags.indexOf("true");
      };
      assert.equal(await selected(), 0);
      for (let i = 0; i < 5; i++) await box.press("ArrowDown");
      assert.equal(await selected(), 2, "the selection stops at the last hit");
      await box.press("ArrowUp");
      assert.equal(await selected(), 1);
      const chosen = await options.nth(1).locator(".panel-row-name").textContent();

      await box.press("Enter");
      await waitFor(() => calls.some((c) => c.name === "panel_hide"), "the panel to hide");
      const open = calls.find((c) => c.name === "open_file");
      assert.ok(open, "Enter opens the selected file");
      assert.equal(path.basename(open.args.path), chosen);
      assert.ok(exists(open.args.path), `${open.args.path} is where the hit says`);

      await box.press("Control+Enter");
      await waitFor(() => calls.some((c) => c.name === "reveal"), "Ctrl+Enter to show the file");

      // A word nothing has.
      await box.fill("zzzqqq");
      await page.getByText("No files match “zzzqqq”.").waitFor();

      calls.length = 0;
      await box.press("Escape");
      assert.equal(await box.inputValue(), "");
      assert.ok(!calls.some((c) => c.name === "panel_hide"), "the first Escape only clears");
      await page.getByRole("region", { name: "Recently moved" }).waitFor();
      await box.press("Escape");
      await waitFor(() => calls.some((c) => c.name === "panel_hide"), "the second Escape to hide the panel");
      assert.deepEqual(problems, []);
    });
  });

  test("recently moved: undo puts the file back on disk", async (t) => {
    await withApp(t, { needs: NEEDS, files: SCREENSHOTS }, async (app) => {
      await onboardThroughCore(app, "balanced");
      const stats = await app.invoke("scan", { apply: true });
      assert.ok(stats.autoApplied > 0, `the pass moved something: ${JSON.stringify(stats)}`);
      const { page, problems } = await openPanel(app);

      const recent = page.getByRole("region", { name: "Recently moved" }).getByTestId("panel-recent");
      await recent.first().waitFor();
      await screenshots(page, "panel");
      const before = await recent.count();
      const status = await app.invoke("get_status");
      const first = status.recent.find((a) => a.revertedAt == null);
      assert.ok(exists(first.dst) && !exists(first.src));

      await recent.first().getByRole("button", { name: "Undo this move" }).click();
      await page.getByText(`“${path.basename(first.dst)}” is back where it was.`).waitFor();
      assert.ok(exists(first.src), `${first.src} is back`);
      assert.ok(!exists(first.dst));
      await waitFor(async () => (await recent.count()) === before - 1, "the undone move to leave the list");

      // The header says what it watches; the quit confirmation closes on Escape.
      assert.equal(await page.getByTestId("panel-state").textContent(), "Watching 2 folders");
      await page.getByRole("button", { name: "Quit Vantoli" }).click();
      const confirm = page.getByRole("alertdialog", { name: "Quit Vantoli?" });
      await confirm.waitFor();
      await page.keyboard.press("Escape");
      await confirm.waitFor({ state: "detached" });
      assert.deepEqual(problems, []);
    });
  });

  test("held at its tallest, the lists scroll and the footer stays in sight after a red note", async (t) => {
    // Files it moves, files it leaves alone and one to review: more than fits.
    const files = { ...SCREENSHOTS, "Downloads/Screenshot 2026-09-15 at 08.00.00.png": { data: tinyPng(4), ageDays: 1 } };
    for (let i = 1; i <= 4; i++) files[`Downloads/draft ${i}.dat`] = `draft ${i}`;
    await withApp(t, { needs: NEEDS, files }, async (app) => {
      await onboardThroughCore(app, "balanced");
      await app.invoke("scan", { apply: true });
      await writeFiles(app.home, { "Inbox/Screenshot 2026-10-01 at 10.00.00.png": { data: tinyPng(5), ageDays: 1 } });
      await app.invoke("scan_folder", { path: path.join(app.home, "Inbox") });
      const { page, problems, resizes } = await openPanel(app);
      await page.setViewportSize({ width: 380, height: 640 });

      const recent = page.getByTestId("panel-recent");
      await recent.first().waitFor();
      await page.getByTestId("panel-waiting").first().waitFor();
      // A move whose file has gone since: its undo ends in a red note.
      const status = await app.invoke("get_status");
      const first = status.recent.find((a) => a.revertedAt == null);
      await rm(first.dst);
      await recent.first().getByRole("button", { name: "Undo this move" }).click();
      await page.locator(".panel-note.error").waitFor();
      await screenshots(page, "panel-full");

      const card = await page.getByTestId("panel").boundingBox();
      assert.ok(card.y + card.height <= 640 - 8 + 0.5, `the card keeps its bottom margin: ${JSON.stringify(card)}`);
      for (const name of ["Tidy up now", "Open Vantoli"]) {
        const button = await page.getByRole("button", { name, exact: true }).last().boundingBox();
        assert.ok(button && button.y + button.height <= card.y + card.height, `${name} is in sight`);
      }
      const lists = await page.locator(".panel-scroll").evaluate((e) => [e.scrollHeight, e.clientHeight]);
      assert.ok(lists[0] > lists[1], `the lists scroll inside the card: ${lists}`);
      // The window is asked for the card's full height, more than it gets.
      await waitFor(() => resizes.at(-1) > 640, `a resize past 640: ${resizes.at(-1)}`);
      assert.deepEqual(problems, []);
    });
  });
});
