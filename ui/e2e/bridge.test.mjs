// Starts the real executable in headless mode in a fresh home folder, opens
// its page in Debian's chromium and checks that the page starts under the
// content security policy, and that the bridge refuses calls it must not answer.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { chromium } from "playwright-core";

const CHROMIUM = "/usr/bin/chromium";
const STARTUP_DEADLINE_MS = 30_000;
const EXIT_DEADLINE_MS = 15_000;
const PAGE_DEADLINE_MS = 15_000;

let folder; // the temporary home and everything else of this run
let dataFolder;
let app; // { child, output, exited }
let bridge; // { url, token, port }

// Waits for bridge.json to appear whole; fails at once if the program exits first.
async function waitForBridgeFile(file) {
  const deadline = Date.now() + STARTUP_DEADLINE_MS;
  while (Date.now() < deadline) {
    if (app.exitCode !== undefined) {
      throw new Error(`vantoli exited (${app.exitCode}) before writing ${file}:\n${app.output}`);
    }
    try {
      return JSON.parse(await readFile(file, "utf8"));
    } catch {
      await delay(50);
    }
  }
  throw new Error(`no ${file} after ${STARTUP_DEADLINE_MS} ms:\n${app.output}`);
}

// A request the page could not make itself: any Host, any Origin, no token.
function request({ method = "POST", target, headers = {}, body = "{}" }) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port: bridge.port, method, path: target, headers },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

const OWN_HOST = () => `127.0.0.1:${bridge.port}`;
const JSON_HEADERS = () => ({ Host: OWN_HOST(), "Content-Type": "application/json" });

before(async () => {
  const binary = process.env.VANTOLI_BINARY;
  assert.ok(binary, "set VANTOLI_BINARY to the vantoli executable");
  folder = await mkdtemp(path.join(os.tmpdir(), "vantoli-e2e-"));
  const home = path.join(folder, "home");
  const runtime = path.join(folder, "runtime");
  await mkdir(home, { recursive: true });
  await mkdir(runtime, { mode: 0o700 });
  const env = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_RUNTIME_DIR: runtime,
  };
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
    if (process.env[name]) env[name] = process.env[name];
  }
  dataFolder = path.join(env.XDG_DATA_HOME, "com.vantoli.app");

  const child = spawn(binary, ["--headless"], { env, stdio: ["ignore", "pipe", "pipe"] });
  app = { child, output: "", exitCode: undefined };
  app.exited = new Promise((resolve) => {
    child.on("exit", (code, signal) => {
      app.exitCode = code ?? signal;
      resolve(app.exitCode);
    });
    child.on("error", (error) => {
      app.output += String(error);
      app.exitCode = "not started";
      resolve(app.exitCode);
    });
  });
  child.stdout.on("data", (d) => (app.output += d));
  child.stderr.on("data", (d) => (app.output += d));

  const file = await waitForBridgeFile(path.join(dataFolder, "bridge.json"));
  const url = new URL(file.url);
  bridge = { url: file.url, token: file.token, port: Number(url.port) };
  assert.equal(url.hostname, "127.0.0.1");
  assert.equal(url.hash, `#token=${file.token}`);
});

after(async () => {
  if (app && app.exitCode === undefined) {
    app.child.kill("SIGKILL");
    await app.exited;
  }
  if (folder) await rm(folder, { recursive: true, force: true });
});

test("the page opens on onboarding, or says why it cannot", { skip: !existsSync(CHROMIUM) && "no chromium" }, async () => {
  const context = await chromium.launchPersistentContext(path.join(folder, "profile"), {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    // Script errors, policy violations and failed loads; the browser's own
    // favicon request, and commands this build does not have yet, are no
    // concern of the page.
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
      if (res.status() >= 400 && pathname !== "/favicon.ico" && !(res.status() === 404 && pathname.startsWith("/invoke/"))) {
        problems.push(`${res.url()}: ${res.status()}`);
      }
    });

    const response = await page.goto(bridge.url);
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
    // Nothing was blocked by the content security policy or failed to load.
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("an invoke with the token is answered", async () => {
  const res = await request({
    target: "/invoke/get_settings",
    headers: { ...JSON_HEADERS(), Authorization: `Bearer ${bridge.token}` },
  });
  assert.equal(res.status, 200);
  assert.equal(JSON.parse(res.body).mode, "balanced");
  assert.equal(res.headers["access-control-allow-origin"], undefined);
});

test("an invoke without the token is refused", async () => {
  const res = await request({ target: "/invoke/get_settings", headers: JSON_HEADERS() });
  assert.equal(res.status, 401);
  assert.equal(typeof JSON.parse(res.body), "string");
});

test("an invoke from a foreign origin is refused, token or not", async () => {
  const res = await request({
    target: "/invoke/get_settings",
    headers: { ...JSON_HEADERS(), Origin: "http://evil.example", Authorization: `Bearer ${bridge.token}` },
  });
  assert.equal(res.status, 403);
  assert.equal(res.headers["access-control-allow-origin"], undefined);
});

test("a request naming another host is refused", async () => {
  const res = await request({ method: "GET", target: "/", headers: { Host: `evil.example:${bridge.port}` } });
  assert.equal(res.status, 403);
});

test("stopping removes bridge.json", async () => {
  app.child.kill("SIGTERM");
  const code = await Promise.race([app.exited, delay(EXIT_DEADLINE_MS, "still running", { ref: false })]);
  assert.equal(code, 0, app.output);
  assert.equal(existsSync(path.join(dataFolder, "bridge.json")), false);
});
