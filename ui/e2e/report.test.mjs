// The report dialog and the update card. A copy built without the maker's
// service address (the default build) sends nothing: its updates come with
// the system, its reports are copied or saved instead of sent, and its
// install count is off; a report saved as a file goes to Downloads under a
// name of its own. An update the page is told about (check_update
// answered here, as a copy with an address would) is offered, put off and
// refused to install with the core's own reason; the card also follows the
// core's update events (fed here in place of the core's stream).
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/report.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { nav, onboardThroughCore, openBrowser, waitFor, withApp } from "./harness.mjs";

const FRAME = ["get_status", "legal_status", "accept_terms", "complete_onboarding", "get_settings", "app_info"];

async function openHelpTab(page) {
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  await nav(page, "Preferences");
  await page.getByRole("tab", { name: /Updates & help/ }).click();
}

test("a copy without a service address: updates from the system, reports copied, nothing counted", async (t) => {
  await withApp(t, { needs: [...FRAME, "send_report", "save_report", "check_update"] }, async (app) => {
    await onboardThroughCore(app);
    assert.equal((await app.invoke("app_info")).statsEnabled, false, "the default build has no address");
    const { page, problems } = await openBrowser(app);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    let asked = 0;
    page.on("request", (request) => {
      if (/\/invoke\/(check_update|send_report)$/.test(new URL(request.url()).pathname)) asked += 1;
    });
    await openHelpTab(page);
    // "Save as file" writes into Downloads beside what is there, replacing nothing.
    const downloads = path.join(app.home, "Downloads");
    await writeFile(path.join(downloads, "vantoli-report.txt"), "the user's own file");
    let saved = 1;

    // Checking for updates says where they come from: a plain note, no error, no Report.
    const fromSystem = "Updates for this copy of Vantoli come with your system's package manager.";
    await page.getByText(fromSystem).waitFor();
    await page.getByRole("button", { name: "Check for updates" }).click();
    const note = page.getByTestId("toast").filter({ hasText: fromSystem });
    await note.waitFor();
    assert.equal(await note.evaluate((toast) => toast.classList.contains("toast-error")), false);
    assert.equal(await note.getByRole("button").count(), 0);

    // The install count is off and can't be switched on.
    const count = page.getByRole("switch", { name: "Count my install anonymously" });
    assert.equal(await count.getAttribute("aria-checked"), "false");
    assert.equal(await count.isDisabled(), true);
    await page.getByText("This copy doesn't send anything.").waitFor();

    for (const [opener, title, send] of [
      ["Report a problem…", "Report a problem", "Send report"],
      ["Send feedback…", "Send feedback", "Send feedback"],
    ]) {
      await page.getByRole("button", { name: opener }).click();
      const dialog = page.getByRole("dialog", { name: title });
      await dialog.getByText(/^This copy of Vantoli can't send reports\. Copy the report/).waitFor();
      // No Send at all: the report is copied instead.
      assert.equal(await dialog.getByRole("button", { name: send }).count(), 0, `no ${send}`);
      assert.equal(await dialog.getByRole("switch", { name: "Include the recent activity log" }).count(), 0);
      const copy = dialog.getByRole("button", { name: "Copy report" });
      // The message is kept from one opening to the next: emptied, there is nothing to copy.
      await dialog.getByRole("textbox", { name: "Message" }).fill("");
      assert.equal(await copy.isDisabled(), true, "nothing written yet");
      await dialog.getByRole("textbox", { name: "Message" }).fill("The bill went to Documents.");
      await copy.click();
      await page.getByTestId("toast").filter({ hasText: "The report was copied." }).waitFor();
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      assert.match(copied, /The bill went to Documents\./);
      await dialog.getByRole("button", { name: "Save as file" }).click();
      saved += 1;
      const name = `vantoli-report (${saved}).txt`;
      await page.getByTestId("toast").filter({ hasText: `The report was saved as ~/Downloads/${name}.` }).waitFor();
      assert.equal(await readFile(path.join(downloads, name), "utf8"), copied);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    // The user's own file of that name is still theirs.
    assert.equal(await readFile(path.join(downloads, "vantoli-report.txt"), "utf8"), "the user's own file");

    // A save that can't happen says why, never that it was saved.
    await rm(downloads, { recursive: true });
    await writeFile(downloads, "a file where the folder would be");
    await page.getByRole("button", { name: "Report a problem…" }).click();
    const dialog = page.getByRole("dialog", { name: "Report a problem" });
    await dialog.getByRole("button", { name: "Save as file" }).click();
    await page.getByTestId("toast").filter({ hasText: /^The report couldn't be saved in / }).waitFor();
    assert.equal(await readFile(downloads, "utf8"), "a file where the folder would be");
    await waitFor(() => problems.some((p) => p.startsWith("/invoke/save_report failed")), "the refusal counted");
    problems.splice(0, problems.length, ...problems.filter((p) => !p.startsWith("/invoke/save_report failed")));
    assert.equal(asked, 0, "nothing was asked of the service");
    assert.deepEqual(problems, []);
  });
});

test("the report dialog opened with an error: the crash of last time, a failed action, and the kept message", async (t) => {
  await withApp(t, { needs: FRAME }, async (app) => {
    await onboardThroughCore(app);
    const { version } = await app.invoke("app_info");
    const { page, problems } = await openBrowser(app);
    // As a copy built with an address, which can send reports and their log.
    await page.route("**/invoke/app_info", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ version, statsEnabled: true }) }),
    );
    await page.reload();
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    const logSwitch = (dialog) => dialog.getByRole("switch", { name: "Include the recent activity log" });
    const report = (detail) =>
      page.evaluate((d) => window.dispatchEvent(new CustomEvent("vantoli:report", { detail: d })), detail);

    // The crash report of the previous run.
    await report({ error: "panicked at pass.rs:42", crash: true });
    let dialog = page.getByRole("dialog", { name: "Vantoli closed unexpectedly" });
    await dialog
      .getByText(
        "Vantoli stopped unexpectedly last time. Sending the details below helps fix it — nothing is sent unless you press Send.",
      )
      .waitFor();
    assert.equal(await logSwitch(dialog).getAttribute("aria-checked"), "true");
    assert.equal(await dialog.getByRole("button", { name: "Feedback or idea" }).count(), 0);
    assert.equal(await dialog.getByText("panicked at pass.rs:42").count(), 0);
    await dialog.getByRole("button", { name: "Show error details" }).click();
    await dialog.getByText("panicked at pass.rs:42").waitFor();
    await dialog.getByRole("button", { name: "Hide error details" }).click();
    await dialog.getByRole("textbox", { name: "Message" }).fill("It happened while tidying");
    await dialog.getByRole("button", { name: "Don't send" }).click();
    await dialog.waitFor({ state: "detached" });

    // A failed action's report names it; the typed message is still there.
    await report({ error: "EACCES", title: "Couldn't move the file" });
    dialog = page.getByRole("dialog", { name: "Report this problem" });
    await dialog.getByText("Couldn't move the file. The error details below will be included.").waitFor();
    assert.equal(await dialog.getByRole("textbox", { name: "Message" }).inputValue(), "It happened while tidying");
    assert.equal(
      await dialog.getByRole("textbox", { name: "Message" }).getAttribute("placeholder"),
      "What were you doing when it happened? (optional)",
    );
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    // Opened plainly it is a problem report again, the log switch off.
    await report({});
    dialog = page.getByRole("dialog", { name: "Report a problem" });
    assert.equal(await logSwitch(dialog).getAttribute("aria-checked"), "false");
    assert.equal(await dialog.getByRole("textbox", { name: "Message" }).inputValue(), "It happened while tidying");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
  });
});

test("an update the page is told about is offered, put off, and not installed by this copy", async (t) => {
  await withApp(t, { needs: [...FRAME, "check_update", "install_update"] }, async (app) => {
    await onboardThroughCore(app);
    const { version } = await app.invoke("app_info");
    const { page, problems } = await openBrowser(app);
    // The default build asks no server: the page's check is answered here.
    const notice = { version: "99.0.0", current: version, notes: "Faster search.\nMore fixes", date: null };
    // As a copy built with an address: the page then asks for updates.
    await page.route("**/invoke/app_info", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ version, statsEnabled: true }) }),
    );
    let checks = 0;
    await page.route("**/invoke/check_update", async (route) => {
      checks += 1;
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(notice) });
    });
    await openHelpTab(page);

    const card = page.getByRole("dialog", { name: "Update available" });
    const check = page.getByRole("button", { name: "Check for updates" });
    await check.click();
    await card.getByText("Vantoli 99.0.0 is available").waitFor();
    await card.getByText(`You have ${version}. Your files and settings stay as they are.`).waitFor();
    assert.equal(await card.locator(".update-notes").innerText(), "Faster search.\nMore fixes");

    // "Later" puts this version off for a day.
    await card.getByRole("button", { name: "Later" }).click();
    await card.waitFor({ state: "detached" });
    const dismissed = JSON.parse(await page.evaluate(() => localStorage.getItem("vantoli.update.dismissed")));
    assert.equal(dismissed.version, "99.0.0");
    assert.ok(Math.abs(Date.now() - dismissed.at) < 60_000, "dismissed now");

    // Asking again shows it all the same; the close button puts it off too.
    await check.click();
    await card.getByText("Vantoli 99.0.0 is available").waitFor();
    await card.getByRole("button", { name: "Close" }).click();
    await card.waitFor({ state: "detached" });
    assert.equal(checks, 2);

    // Installing asks the core, which has no service to download from.
    await check.click();
    await card.getByRole("button", { name: "Update now" }).click();
    await card.getByText("The update couldn't be installed: this copy of Vantoli doesn't check for updates").waitFor();
    await card.getByRole("button", { name: "Update now" }).waitFor();
    await waitFor(() => problems.some((p) => p.startsWith("/invoke/install_update failed")), "the refusal counted");
    assert.deepEqual(
      problems.filter((p) => !p.startsWith("/invoke/install_update failed")),
      [],
    );
  });
});

test("the update card follows the core's events: a put-off version waits a day, a click shows it, progress", async (t) => {
  await withApp(t, { needs: FRAME }, async (app) => {
    await onboardThroughCore(app);
    const { page, problems } = await openBrowser(app);
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    const notice = { version: "1.3.0", current: "1.2.0", notes: null, date: null };
    const BATCHES = [
      [["vantoli://update", notice]],
      [["vantoli://update", notice]],
      [["vantoli://update-show", notice]],
      [["vantoli://update-progress", 0]],
      [["vantoli://update-progress", 42]],
      [["vantoli://update-progress", 100]],
    ];
    // The stream is answered here: each connection gets the next batch once
    // it is let through (else nothing), and the page reconnects at once.
    let allowed = 0;
    let served = 0;
    let connections = 0;
    await page.route("**/events?**", async (route) => {
      connections += 1;
      let body = "retry: 50\n\n";
      if (served < allowed) {
        for (const [event, payload] of BATCHES[served]) body += `event: ${event}\ndata: ${JSON.stringify(payload)}\n\n`;
        served += 1;
      }
      await route.fulfill({ status: 200, contentType: "text/event-stream", body });
    });
    // Every batch let through so far has been delivered, and the page asked again after it.
    const next = async (count) => {
      allowed = count;
      await waitFor(() => served === count, `batch ${count} served`);
      const after = connections;
      await waitFor(() => connections > after, `the stream opened again after batch ${count}`);
    };
    await page.reload();
    await page.getByRole("navigation", { name: "Main" }).waitFor();

    const card = page.getByRole("dialog", { name: "Update available" });
    await next(1);
    await card.getByText("Vantoli 1.3.0 is available").waitFor();
    await card.getByText("You have 1.2.0. Your files and settings stay as they are.").waitFor();
    await card.getByRole("button", { name: "Later" }).click();
    await card.waitFor({ state: "detached" });

    // The background check finds the same version within the day: no card.
    await next(2);
    assert.equal(await card.count(), 0);
    // The notification's click shows it all the same.
    await next(3);
    await card.getByText("Vantoli 1.3.0 is available").waitFor();

    // The download's progress: a spinner at 0, no way to close, then the install.
    await next(4);
    await card.getByText("Downloading… 0%").waitFor();
    assert.equal(await card.locator(".update-head .spin").count(), 1);
    assert.equal(await card.getByRole("button", { name: "Close" }).count(), 0);
    assert.equal(await card.getByRole("button", { name: "Later" }).count(), 0);
    await next(5);
    await card.getByText("Downloading… 42%").waitFor();
    assert.equal(await card.locator(".update-head .spin").count(), 0);
    await next(6);
    await card.getByText("Installing — Vantoli will restart").waitFor();
    assert.deepEqual(problems, []);
  });
});
