// Disk space against the real executable: the scan of a home with a cache,
// an idle project and a big file, looking inside a folder, clearing a pick
// to the Trash and putting it back with Undo.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, open, stat, utimes, writeFile } from "node:fs/promises";
import path from "node:path";
import { exists, nav, onboardThroughCore, openBrowser, screenshots, shownAfterWork, toastWith, waitOnCore, withApp } from "./harness.mjs";

const MIB = 1024 * 1024;

// A file of `bytes` apparent size that takes no room on the disk.
async function sparseFile(file, bytes) {
  await mkdir(path.dirname(file), { recursive: true });
  const handle = await open(file, "w");
  await handle.truncate(bytes);
  await handle.close();
}


describe("disk space", { concurrency: 2 }, () => {
  test("scan, look inside, clear to the Trash and undo", async (t) => {
    // storage_scan is left out: asking whether it exists would run it.
    const needs = [
      "get_status",
      "legal_status",
      "storage_overview",
      "storage_folder",
      "storage_clear",
      "get_settings",
      "save_settings",
      "undo_session",
    ];
    await withApp(t, { needs }, async (app) => {
      await onboardThroughCore(app, "review");
      const pip = path.join(app.home, ".cache", "pip");
      await sparseFile(path.join(pip, "http", "wheel-1"), 25 * MIB);
      const project = path.join(app.home, "code", "oldapp");
      await mkdir(path.join(project, "node_modules", "left-pad"), { recursive: true });
      await writeFile(path.join(project, "package.json"), "{}");
      await writeFile(path.join(project, "yarn.lock"), "# lock");
      await writeFile(path.join(project, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n");
      await sparseFile(path.join(project, "node_modules", "blob.bin"), 30 * MIB);
      const old = new Date(Date.now() - 60 * 86_400_000);
      for (const p of [
        path.join(project, "node_modules", "left-pad", "index.js"),
        path.join(project, "node_modules", "left-pad"),
        path.join(project, "node_modules", "blob.bin"),
        path.join(project, "node_modules"),
        path.join(project, "package.json"),
        path.join(project, "yarn.lock"),
        project,
      ])
        await utimes(p, old, old);
      const movie = path.join(app.home, "Videos", "holiday.mkv");
      await sparseFile(movie, 120 * MIB);

      const { page, problems } = await openBrowser(app);
      await nav(page, "Disk space");
      await page.getByRole("heading", { name: "What's taking up space?" }).waitFor();
      await page.getByRole("button", { name: "Scan my disk" }).click();

      const findings = page.getByRole("region", { name: "Safe to clear" });
      await shownAfterWork(app, findings.getByText("pip download cache", { exact: true }));
      await findings.getByText("oldapp · node_modules", { exact: true }).waitFor();
      await findings.getByText("Run yarn install in the project to get them back.").waitFor();
      const large = page.getByRole("region", { name: "Large files" });
      await large.getByRole("button", { name: "holiday.mkv" }).waitFor();
      assert.match(await page.getByTestId("scan-summary").textContent(), /^Measured just now, \d+ files in /);
      await screenshots(page, "disk-report");

      // Looking inside a folder, then back to the top by the crumb.
      const where = page.getByRole("region", { name: "Where the space goes" });
      await where.getByRole("button", { name: /^Videos/ }).click();
      const crumbs = where.getByRole("navigation", { name: "Folder" });
      await crumbs.getByText("Videos", { exact: true }).waitFor();
      await where.getByTestId("folder-entry").filter({ hasText: "holiday.mkv" }).waitFor();
      await crumbs.getByRole("button", { name: "Home" }).click();
      await where.getByRole("button", { name: /^code/ }).waitFor();

      // Clearing the cache: the confirmation asks to allow the Trash too.
      await findings.getByRole("checkbox", { name: "Select pip download cache" }).check();
      await findings.getByRole("button", { name: "Move to Trash" }).click();
      const confirm = page.getByRole("alertdialog", { name: "Move to Trash" });
      await confirm.getByText("Move 1 item (25 MB) to the Trash?").waitFor();
      await confirm.getByText(/This also lets Vantoli move things to the Trash/).waitFor();
      await confirm.getByRole("button", { name: "Move to Trash" }).click();
      const toast = await toastWith(app, "Moved 1 item to the Trash. Empty the Trash to get 25 MB back.");
      await waitOnCore(app, () => !exists(pip), "the cache gone from its place");
      await findings.getByText("pip download cache", { exact: true }).waitFor({ state: "detached" });
      assert.equal((await app.invoke("get_settings")).allowTrash, true);
      await page.getByText("Still in the Trash").waitFor();

      // The toast's Undo lasts nine seconds: taken before anything slow.
      await toast.getByRole("button", { name: "Undo" }).click();
      await toastWith(app, "Put back 1 item. Scan again to see it here.");
      await screenshots(page, "disk-put-back");
      await waitOnCore(app, () => exists(path.join(pip, "http", "wheel-1")), "the cache back in its place");
      assert.equal((await stat(path.join(pip, "http", "wheel-1"))).size, 25 * MIB);
      assert.deepEqual(problems, []);
    });
  });
});
