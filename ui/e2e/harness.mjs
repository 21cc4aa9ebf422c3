// Shared pieces of the browser tests: a real `vantoli --headless` in a fresh
// temporary home, its bridge, Debian's chromium, and screenshots.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readdir, readFile, rm, utimes, writeFile } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { deflateSync } from "node:zlib";
import { chromium } from "playwright-core";

export const CHROMIUM = "/usr/bin/chromium";
// The sidebar's views, top to bottom; the later ones from "Find files" on.
export const SIDEBAR_VIEWS = [
  "Home",
  "Review",
  "Cleanup",
  "History & undo",
  "Find files",
  "Disk space",
  "Bills & renewals",
  "Tax pack",
  "People & companies",
  "Try the demo",
];
export const LATER_VIEWS = SIDEBAR_VIEWS.slice(SIDEBAR_VIEWS.indexOf("Find files"));
export const HAVE_CHROMIUM = existsSync(CHROMIUM);
// A sanitizer build runs the core several times slower, and the test suite
// beside it loads the machine: its deadlines are stretched by this factor.
const SLOWDOWN = Number(process.env.VANTOLI_E2E_SLOWDOWN) || 1;
const STARTUP_DEADLINE_MS = 30_000 * SLOWDOWN;
const EXIT_DEADLINE_MS = 15_000 * SLOWDOWN;
// What the page does by itself after a click or an answer.
export const PAGE_DEADLINE_MS = 30_000 * SLOWDOWN;
// Work of the core's (a pass, its moves, an undo, a pack) takes many times
// longer on a machine busy with other work: a wait on it lasts while the work
// moves, and fails once nothing moved for WORK_STALL_MS, or at WORK_DEADLINE_MS
// in all. Both stay well inside the suite's ctest timeout.
export const WORK_STALL_MS = 60_000 * SLOWDOWN;
export const WORK_DEADLINE_MS = 240_000 * SLOWDOWN;
// The CPU time the core and its helpers spend that counts as work moving: far
// above what an idle core spends in a stall's time.
const WORK_CPU_STEP_S = 1;

// Screenshots go next to the executable's build output, never into the sources.
export function artefactFolder() {
  if (process.env.VANTOLI_UI_ARTEFACTS) return process.env.VANTOLI_UI_ARTEFACTS;
  const binary = process.env.VANTOLI_BINARY ?? ".";
  return path.join(path.dirname(path.dirname(path.resolve(binary))), "ui-e2e-artefacts");
}

// Polls `check` until it returns a truthy value; fails with `what` after the deadline.
export async function waitFor(check, what, deadlineMs = PAGE_DEADLINE_MS) {
  const deadline = Date.now() + deadlineMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await delay(50);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// The CPU seconds used so far by the process `pid` and the processes under it
// (the core's readers run in helper processes).
async function treeCpuSeconds(pid) {
  const parents = new Map();
  const used = new Map();
  for (const name of await readdir("/proc").catch(() => [])) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await readFile(`/proc/${name}/stat`, "utf8").catch(() => "");
    // pid (comm) state ppid ... utime stime: fields 4, 14 and 15; comm may hold spaces.
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (fields.length < 13) continue;
    parents.set(Number(name), Number(fields[1]));
    used.set(Number(name), Number(fields[11]) + Number(fields[12]));
  }
  let ticks = 0;
  for (const [proc, own] of used) {
    for (let at = proc; at > 1; at = parents.get(at) ?? 0) {
      if (at === pid) {
        ticks += own;
        break;
      }
    }
  }
  return ticks / 100; // USER_HZ is 100 on Linux
}

// How far the core's work has come, as far as can be seen: the page's
// progress counts and the CPU time the core has spent.
async function workMark(app) {
  const progress = app.page
    ? await app.page
        .getByTestId("work-progress")
        .allTextContents()
        .catch(() => [])
    : [];
  const cpu = app.child?.pid ? await treeCpuSeconds(app.child.pid) : 0;
  return { progress: progress.join(" · "), cpu };
}

// Polls `check` like waitFor, for as long as the core's work moves: the page's
// progress count changes, or the core spends CPU time on it. Fails when
// nothing moved for WORK_STALL_MS or after WORK_DEADLINE_MS.
export async function waitOnCore(app, check, what) {
  const start = Date.now();
  let moved = { at: start, ...(await workMark(app)) };
  let measured = start;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    const now = Date.now();
    if (now - measured >= 1_000) {
      measured = now;
      const mark = await workMark(app);
      if (mark.progress !== moved.progress || mark.cpu - moved.cpu >= WORK_CPU_STEP_S) moved = { at: now, ...mark };
      const where = `progress "${mark.progress}", core CPU ${mark.cpu.toFixed(1)} s over ${(now - start) / 1000} s`;
      if (now - moved.at > WORK_STALL_MS)
        throw new Error(`timed out waiting for ${what}: the work stood still for ${WORK_STALL_MS} ms (${where}; last: ${last})`);
      if (now - start > WORK_DEADLINE_MS)
        throw new Error(`timed out waiting for ${what} after ${WORK_DEADLINE_MS} ms (${where}; last: ${last})`);
    }
    await delay(100);
  }
}

// Waits for `locator` to reach `state` ("visible" or "detached") through the
// core's work, as waitOnCore does.
export function shownAfterWork(app, locator, state = "visible") {
  const reached =
    state === "detached" ? async () => (await locator.count()) === 0 : () => locator.first().isVisible();
  return waitOnCore(app, reached, `${locator} (${state})`);
}

// The toast with `text`: it reports work the core has done. A plain toast
// lasts a few seconds, which a busy machine's polling can miss: every toast
// the page showed is also kept (keepToasts), and a wait takes the first one
// kept with the text, so that the next wait for it needs a new one.
export async function toastWith(app, text) {
  const toast = app.page.getByTestId("toast").filter({ hasText: text });
  const taken = () =>
    app.page.evaluate((wanted) => {
      const seen = window.__toastsSeen ?? [];
      const at = seen.findIndex((shown) => shown.includes(wanted));
      if (at < 0) return false;
      seen.splice(at, 1);
      return true;
    }, text);
  await waitOnCore(app, taken, `${toast} (shown)`);
  return toast.first();
}

// Keeps the text of every toast the page shows, in order (for toastWith).
function keepToasts() {
  const kept = new WeakSet();
  window.__toastsSeen = [];
  new MutationObserver(() => {
    for (const toast of document.querySelectorAll('[data-testid="toast"]')) {
      if (kept.has(toast)) continue;
      kept.add(toast);
      window.__toastsSeen.push(toast.textContent ?? "");
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

// A one-pixel PNG: enough for the kind checks that look at the bytes.
export function tinyPng(seed = 0) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(1, 0);
  header.writeUInt32BE(1, 4);
  header[8] = 8;
  header[9] = 2;
  const pixel = deflateSync(Buffer.from([0, seed & 0xff, 0x80, 0x40]));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", pixel),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Files changed within the last moments are left to settle by the core, so
// sample files are dated two hours back unless they give their own age.
const SETTLED_AGE_DAYS = 2 / 24;

// Writes `files` ({relative path: contents, or {data, ageDays}}) under `root`.
export async function writeFiles(root, files) {
  for (const [rel, spec] of Object.entries(files)) {
    const target = path.join(root, rel);
    await mkdir(path.dirname(target), { recursive: true });
    const described = spec && typeof spec === "object" && !Buffer.isBuffer(spec);
    await writeFile(target, described ? spec.data : spec);
    const ageDays = (described && spec.ageDays) || SETTLED_AGE_DAYS;
    const when = new Date(Date.now() - ageDays * 86_400_000);
    await utimes(target, when, when);
  }
}

// No local model server unless a test starts one: nothing listens on port 1,
// so a model on this machine cannot change what the page shows.
const NO_MODEL_SERVER = "127.0.0.1:1";

// Starts the executable for `app` and waits for the bridge it writes.
async function launch(app, binary) {
  const bridgeFile = path.join(app.dataFolder, "bridge.json");
  await rm(bridgeFile, { force: true });
  const child = spawn(binary, ["--headless"], { env: app.env, stdio: ["ignore", "pipe", "pipe"] });
  app.child = child;
  app.exitCode = undefined;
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

  const deadline = Date.now() + STARTUP_DEADLINE_MS;
  let file;
  while (!file) {
    if (app.exitCode !== undefined)
      throw new Error(`vantoli exited (${app.exitCode}) before writing bridge.json:\n${app.output}`);
    if (Date.now() > deadline) throw new Error(`no bridge.json after ${STARTUP_DEADLINE_MS} ms:\n${app.output}`);
    try {
      file = JSON.parse(await readFile(bridgeFile, "utf8"));
    } catch {
      await delay(50);
    }
  }
  const url = new URL(file.url);
  app.url = file.url;
  app.token = file.token;
  app.port = Number(url.port);
}

// Ends the executable, killing it when it does not end in time.
async function halt(app) {
  if (app.exitCode !== undefined) return;
  app.child.kill("SIGTERM");
  const code = await Promise.race([app.exited, delay(EXIT_DEADLINE_MS, "still running", { ref: false })]);
  if (code === "still running") {
    app.child.kill("SIGKILL");
    await app.exited;
  }
}

// Starts the executable with HOME in a fresh temporary folder holding `files`;
// `modelServer` is the OLLAMA_HOST it looks for a local model at.
export async function startApp(files = {}, modelServer = NO_MODEL_SERVER) {
  const binary = process.env.VANTOLI_BINARY;
  assert.ok(binary, "set VANTOLI_BINARY to the vantoli executable");
  const folder = await mkdtemp(path.join(os.tmpdir(), "vantoli-ui-e2e-"));
  const home = path.join(folder, "home");
  const runtime = path.join(folder, "runtime");
  await mkdir(path.join(home, "Downloads"), { recursive: true });
  await mkdir(path.join(home, "Desktop"), { recursive: true });
  await mkdir(path.join(home, "Documents"), { recursive: true });
  await mkdir(runtime, { mode: 0o700 });
  await writeFiles(home, files);
  const env = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_RUNTIME_DIR: runtime,
    OLLAMA_HOST: modelServer,
  };
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
    if (process.env[name]) env[name] = process.env[name];
  }
  const dataFolder = path.join(env.XDG_DATA_HOME, "com.vantoli.app");
  const app = { folder, home, dataFolder, env, output: "" };
  await launch(app, binary);
  app.invoke = (name, args = {}) =>
    invokeRaw(app, name, args).then(({ status, body }) => {
      if (status !== 200) throw new Error(typeof body === "string" ? body : JSON.stringify(body));
      return body;
    });
  // Ends the executable and starts it again over the same home and store.
  app.restart = async () => {
    await halt(app);
    await launch(app, binary);
  };
  app.stop = async () => {
    await halt(app);
    await rm(folder, { recursive: true, force: true });
  };
  return app;
}

// A plain request to the bridge: `headers` are sent as given (no Host,
// Origin or token is added), so callers can also make requests the page itself
// could not. Answers the status, the headers and the body's text.
export function request(app, { method = "POST", target, headers = {}, body = "{}" }) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port: app.port, method, path: target, headers },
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

// An invoke as the page makes it; the body is parsed when it is JSON.
export async function invokeRaw(app, name, args = {}) {
  const { status, body: text } = await request(app, {
    target: `/invoke/${name}`,
    headers: {
      Host: `127.0.0.1:${app.port}`,
      "Content-Type": "application/json",
      Authorization: `Bearer ${app.token}`,
    },
    body: JSON.stringify(args),
  });
  let parsed = text;
  try {
    parsed = JSON.parse(text);
  } catch {
    // the raw text then
  }
  return { status, body: parsed };
}

// The commands among `names` that this build does not have. Each is called
// with no arguments on a fresh app: commands that need arguments answer an
// argument error without running, and the no-argument ones named by the flows
// read or undo nothing on an empty home.
export async function missingCommands(app, names) {
  const missing = [];
  for (const name of names) {
    const { status, body } = await invokeRaw(app, name, {});
    if (status === 404 && body === `Command ${name} not found`) missing.push(name);
  }
  return missing;
}

// Runs `flow` against a fresh app. A command the flow needs that the core
// does not have fails the flow, naming the command.
export async function withApp(t, { needs, files = {}, modelServer }, flow) {
  if (!HAVE_CHROMIUM) {
    t.skip("no chromium");
    return;
  }
  const app = await startApp(files, modelServer);
  try {
    const missing = await missingCommands(app, needs);
    assert.deepEqual(missing, [], `the core does not have ${missing.join(", ")}, which this flow needs`);
    await flow(app);
  } catch (error) {
    if (app.page) {
      const folder = artefactFolder();
      await mkdir(folder, { recursive: true });
      const name = `failed-${t.name.replace(/[^a-z]+/gi, "-").slice(0, 40)}.png`;
      await app.page.screenshot({ path: path.join(folder, name), fullPage: true }).catch(() => {});
      error.message += `\n(screenshot: ${path.join(folder, name)})`;
    }
    error.message += `\n--- vantoli output ---\n${app.output.slice(-4000)}`;
    const log = await readFile(path.join(app.dataFolder, "vantoli.log"), "utf8").catch(() => "");
    error.message += `\n--- vantoli.log ---\n${log.slice(-4000)}`;
    throw error;
  } finally {
    await app.context?.close().catch(() => {});
    await app.stop();
  }
}

// Debian's chromium, headless, with a profile of its own in the app's folder.
export function launchBrowser(app, options = {}) {
  return chromium.launchPersistentContext(path.join(app.folder, "profile"), {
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
    ...options,
  });
}

// Commands the page may call that the core can lack: the desktop shell's own
// services, which a page in a browser goes without, and the optional features
// the page asks about by itself and leaves out (saying so) while the core does
// not have them. Any other command the page calls must exist.
const MAY_BE_MISSING = new Set([
  "home_dir",
  "pick_folder",
  "pick_file",
  "notification_permission",
  "company_suggestions",
]);

// A command the page called that the core does not have, or "" for any other response.
export function missingCommandCalled(response) {
  const { pathname } = new URL(response.url());
  if (response.status() !== 404 || !pathname.startsWith("/invoke/")) return "";
  const name = decodeURIComponent(pathname.slice("/invoke/".length));
  return MAY_BE_MISSING.has(name) ? "" : name;
}

export async function openBrowser(app) {
  const context = await launchBrowser(app, { viewport: { width: 1120, height: 740 } });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(PAGE_DEADLINE_MS);
  // Script errors, requests refused by the policy, commands the page calls
  // that the core does not have and calls that fail are failures of the page.
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error" && /Content Security Policy|Refused to/.test(message.text()))
      problems.push(message.text());
  });
  // A flow makes no call that fails: each would be an error toast on the page.
  page.on("response", async (response) => {
    const missing = missingCommandCalled(response);
    if (missing) problems.push(`the page called ${missing}, which the core does not have`);
    const { pathname } = new URL(response.url());
    if (pathname.startsWith("/invoke/") && response.status() >= 400 && response.status() !== 404) {
      // Counted at once; the core's text follows when it arrives.
      const at = problems.push(`${pathname} failed (${response.status()})`) - 1;
      problems[at] += `: ${await response.text().catch((error) => String(error))}`;
    }
  });
  await page.addInitScript(keepToasts);
  app.page = page;
  app.context = context;
  await page.goto(app.url);
  return { context, page, problems };
}

// Saves the page in the light and then the dark theme (the stored theme is "auto").
export async function screenshots(page, name) {
  const folder = artefactFolder();
  await mkdir(folder, { recursive: true });
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await waitFor(
      () => page.evaluate((s) => document.documentElement.getAttribute("data-theme") === s, scheme),
      `the ${scheme} theme`,
    );
    await page.screenshot({ path: path.join(folder, `${name}-${scheme}.png`), fullPage: true });
  }
  await page.emulateMedia({ colorScheme: "light" });
}

// Agrees to the terms and finishes onboarding through the core, for flows
// that start in the main frame.
export async function onboardThroughCore(app, mode = "balanced") {
  await app.invoke("accept_terms", { shareUsage: false });
  await app.invoke("complete_onboarding", {
    watched: [path.join(app.home, "Downloads"), path.join(app.home, "Desktop")],
    mode,
  });
}

export function exists(file) {
  return existsSync(file);
}

// Goes to a view with the main navigation's button of that label (a count
// the button may show after it is allowed).
export async function nav(page, label) {
  const name = new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}( \\d+)?$`);
  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name }).click();
}

// Opening, showing and previewing a file would start programs on this
// machine: the page's calls are answered here and recorded instead.
export async function recordFileCalls(page) {
  const calls = [];
  for (const name of ["open_file", "reveal", "preview_files"]) {
    await page.route(`**/invoke/${name}`, async (route) => {
      calls.push({ name, args: JSON.parse(route.request().postData() ?? "{}") });
      await route.fulfill({ status: 200, contentType: "application/json", body: "null" });
    });
  }
  return calls;
}
