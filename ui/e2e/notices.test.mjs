// Notices of the headless core reach the page: files handed over by a later
// launch ("--organize") are moved, the notice about them arrives as a toast,
// and its button does what a click on the notification does — here, open the
// history.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { onboardThroughCore, openBrowser, withApp, writeFiles } from "./harness.mjs";

const NEEDS = ["get_status", "accept_terms", "complete_onboarding", "list_sessions"];

function laterLaunch(app, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.VANTOLI_BINARY, args, { env: app.env, stdio: "ignore" });
    child.on("error", reject);
    child.on("exit", (code) => resolve(code));
  });
}

test("a notice of a later launch's moves is a toast whose button opens the history", async (t) => {
  await withApp(t, { needs: NEEDS }, async (app) => {
    await onboardThroughCore(app, "balanced");
    const { page, problems } = await openBrowser(app);
    await page.getByRole("navigation", { name: "Main" }).waitFor();

    const handed = path.join(app.home, "Handed");
    await writeFiles(app.home, {
      "Handed/Report.pdf": { data: "%PDF one", ageDays: 3 },
      "Handed/Report (1).pdf": { data: "%PDF one", ageDays: 3 },
    });
    assert.equal(await laterLaunch(app, ["--organize", handed]), 0);

    const toast = page.getByTestId("toast").filter({ hasText: "Organized 2 files — " });
    await toast.waitFor();
    await toast.getByRole("button", { name: "Show" }).click();
    await page.getByRole("heading", { name: "History", exact: true }).waitFor();
    assert.deepEqual(problems, []);
  });
});
