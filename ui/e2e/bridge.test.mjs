// Starts the real executable in headless mode in a fresh home folder, opens
// its page in Debian's chromium and checks that the page starts under the
// content security policy, and that the bridge refuses calls it must not answer.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import {
  HAVE_CHROMIUM,
  PAGE_DEADLINE_MS,
  launchBrowser,
  missingCommandCalled,
  request,
  startApp,
} from "./harness.mjs";

const EXIT_DEADLINE_MS = 15_000;

let app; // the running executable and its bridge (see startApp)

const OWN_HOST = () => `127.0.0.1:${app.port}`;
const JSON_HEADERS = () => ({ Host: OWN_HOST(), "Content-Type": "application/json" });

before(async () => {
  app = await startApp();
  const url = new URL(app.url);
  assert.equal(url.hostname, "127.0.0.1");
  assert.equal(url.hash, `#token=${app.token}`);
});

after(async () => {
  await app?.stop();
});

test("the page opens on onboarding, or says why it cannot", { skip: !HAVE_CHROMIUM && "no chromium" }, async () => {
  const context = await launchBrowser(app);
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    // Script errors, policy violations, failed loads and commands the core
    // does not have; the commands the page may go without (see
    // missingCommandCalled) are no concern of it.
    const problems = [];
    page.on("console", (message) => {
      if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
        problems.push(message.text());
      }
    });
    page.on("pageerror", (error) => problems.push(String(error)));
    page.on("requestfailed", (req) => problems.push(`${req.url()}: ${req.failure()?.errorText}`));
    page.on("response", (res) => {
      const pathname = new URL(res.url()).pathname;
      const mayBeMissing = res.status() === 404 && pathname.startsWith("/invoke/") && !missingCommandCalled(res);
      if (res.status() >= 400 && !mayBeMissing) problems.push(`${res.url()}: ${res.status()}`);
    });

    const response = await page.goto(app.url);
    assert.equal(response.status(), 200);
    assert.match(response.headers()["content-security-policy"], /connect-src 'self'/);

    // The inline theme script ran under the policy.
    assert.match(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), /^(light|dark)$/);
    const heading = page.getByRole("heading", { level: 1 });
    await heading.filter({ hasNotText: "Opening Vantoli…" }).waitFor({ timeout: PAGE_DEADLINE_MS });
    const text = await heading.textContent();
    assert.ok(
      ["Turn messy folders into organized files.", "Unable to open Vantoli"].includes(text),
      `unexpected first screen: ${text}`,
    );
    // The page names its icon, so no browser asks for a /favicon.ico there is none of.
    const icon = await page.locator('link[rel="icon"]').getAttribute("href");
    const served = await page.request.get(new URL(icon, app.url).href);
    assert.equal(served.status(), 200, `the icon ${icon}`);
    assert.match(served.headers()["content-type"], /^image\/svg\+xml/);
    // Nothing was blocked by the content security policy or failed to load.
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("an invoke with the token is answered", async () => {
  const res = await request(app, {
    target: "/invoke/get_settings",
    headers: { ...JSON_HEADERS(), Authorization: `Bearer ${app.token}` },
  });
  assert.equal(res.status, 200);
  assert.equal(JSON.parse(res.body).mode, "balanced");
  assert.equal(res.headers["access-control-allow-origin"], undefined);
});

test("an invoke without the token is refused", async () => {
  const res = await request(app, { target: "/invoke/get_settings", headers: JSON_HEADERS() });
  assert.equal(res.status, 401);
  assert.equal(typeof JSON.parse(res.body), "string");
});

test("an invoke from a foreign origin is refused, token or not", async () => {
  const res = await request(app, {
    target: "/invoke/get_settings",
    headers: { ...JSON_HEADERS(), Origin: "http://evil.example", Authorization: `Bearer ${app.token}` },
  });
  assert.equal(res.status, 403);
  assert.equal(res.headers["access-control-allow-origin"], undefined);
});

test("a request naming another host is refused", async () => {
  const res = await request(app, { method: "GET", target: "/", headers: { Host: `evil.example:${app.port}` } });
  assert.equal(res.status, 403);
});

test("stopping removes bridge.json", async () => {
  app.child.kill("SIGTERM");
  const code = await Promise.race([app.exited, delay(EXIT_DEADLINE_MS, "still running", { ref: false })]);
  assert.equal(code, 0, app.output);
  assert.equal(existsSync(path.join(app.dataFolder, "bridge.json")), false);
});
