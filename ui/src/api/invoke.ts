// The only place that talks to the core: named commands over the loopback
// bridge, and the events it pushes. The per-launch token and the window label
// arrive in the page address's fragment ("#token=…&window=panel"). The desktop
// shell always names the window; a page opened in a browser from the headless
// address names none, and then has no native dialogs.

export type WindowLabel = "main" | "panel";

export interface Launch {
  token: string;
  window: WindowLabel;
  desktop: boolean;
}

export function readLaunch(hash: string): Launch {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  const named = params.get("window");
  return {
    token: params.get("token") ?? "",
    window: named === "panel" ? "panel" : "main",
    desktop: named === "main" || named === "panel",
  };
}

const launch = readLaunch(typeof location === "undefined" ? "" : location.hash);

export function windowLabel(): WindowLabel {
  return launch.window;
}

// True inside the desktop shell's own windows, which can show native dialogs.
export function inDesktopWindow(): boolean {
  return launch.desktop;
}

// The panel page can also be asked for with ?panel, handy in a browser.
export function isPanelMode(search: string = typeof location === "undefined" ? "" : location.search): boolean {
  try {
    if (new URLSearchParams(search).has("panel")) return true;
    return windowLabel() === "panel";
  } catch {
    return false;
  }
}

// What kind of failure a command's error answer is, as the core marks it
// (header "Vantoli-Error"): decided from this, never from the words, which
// are for the user.
//   refused    the user's own input was refused (a sentence the rule reader
//              can't read, a path with nothing at it, a calendar file the
//              reader turns down): a plain note, nothing to report
//   fault      something failed in the program: worth a report
//   not_found  this core has no such command
//   busy       too much is under way; try again in a moment
export type ErrorCode = "refused" | "fault" | "not_found" | "busy";
const ERROR_CODES: readonly string[] = ["refused", "fault", "not_found", "busy"];

// A command's error answer: its text as the message, its code beside it.
export class CommandError extends Error {
  readonly code: ErrorCode;
  readonly command: string;

  constructor(message: string, code: ErrorCode, command: string) {
    super(message);
    this.name = "CommandError";
    this.code = code;
    this.command = command;
  }

  // Shown as the core's own text wherever it ends up as a string.
  override toString(): string {
    return this.message;
  }
}

// The code of an answer's header; an answer without one is a fault.
export function readErrorCode(header: string | null): ErrorCode {
  return header !== null && ERROR_CODES.includes(header) ? (header as ErrorCode) : "fault";
}

// Resolves with the command's JSON answer; rejects with a CommandError
// carrying its text and code.
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`/invoke/${encodeURIComponent(name)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${launch.token}` },
      body: JSON.stringify(args),
    });
  } catch {
    throw "Vantoli isn't answering — is it still running?";
  }
  const body = await response.json().catch(() => null);
  if (!response.ok) {
    const text = typeof body === "string" ? body : `Request failed (${response.status})`;
    throw new CommandError(text, readErrorCode(response.headers.get("Vantoli-Error")), name);
  }
  return body as T;
}

// The text shown for a failed command: the error itself when it is a text,
// the message of an error object, otherwise its JSON form.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// The code of any failure: a command's own, else a fault.
export function errorCode(error: unknown): ErrorCode {
  return error instanceof CommandError ? error.code : "fault";
}

// A command the running core does not have (yet); with `name`, that command.
export function isMissingCommand(error: unknown, name?: string): boolean {
  return error instanceof CommandError && error.code === "not_found" && (name === undefined || error.command === name);
}

// For a feature this core may not have (yet): the command's absence answers
// `absent`, which the caller shows as the feature missing; any other failure
// still rejects.
export function unlessMissing<T>(call: Promise<T>, absent: T): Promise<T> {
  return call.catch((error: unknown) => {
    if (isMissingCommand(error)) return absent;
    throw error;
  });
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();
let source: EventSource | null = null;
let lastEventId = "";
let retryTimer: ReturnType<typeof setTimeout> | null = null;

// A dropped stream is reopened by the EventSource itself, every few seconds.
// A refused one (503: too many windows open, or the core stopping) is closed
// for good, so it is opened again here, waiting longer each time.
export const RETRY_FIRST_MS = 1000;
export const RETRY_MAX_MS = 30000;
let retryDelay = RETRY_FIRST_MS;

function deliver(event: string, message: MessageEvent) {
  if (message.lastEventId) lastEventId = message.lastEventId;
  let payload: unknown = null;
  try {
    payload = JSON.parse(message.data);
  } catch {
    payload = null;
  }
  for (const h of [...(listeners.get(event) ?? [])]) h(payload);
}

function subscribe(target: EventSource, event: string) {
  target.addEventListener(event, (message) => deliver(event, message as MessageEvent));
}

function connect() {
  if (source || retryTimer || typeof EventSource === "undefined") return;
  // A new EventSource cannot send Last-Event-ID, so the last event seen
  // rides in the address and the core replays what was missed.
  const resume = lastEventId ? `&lastEventId=${encodeURIComponent(lastEventId)}` : "";
  const opened = new EventSource(`/events?token=${encodeURIComponent(launch.token)}${resume}`);
  source = opened;
  for (const event of listeners.keys()) subscribe(opened, event);
  opened.onopen = () => {
    retryDelay = RETRY_FIRST_MS;
  };
  opened.onerror = () => {
    if (opened.readyState !== EventSource.CLOSED || source !== opened) return;
    source = null;
    // Spread out, so that windows refused together do not come back together.
    const wait = retryDelay * (0.75 + Math.random() * 0.5);
    retryDelay = Math.min(retryDelay * 2, RETRY_MAX_MS);
    retryTimer = setTimeout(() => {
      retryTimer = null;
      connect();
    }, wait);
  };
}

// Calls `handler` for every event of that name ("vantoli://updated"); returns the unsubscribe function.
export function listen(event: string, handler: Listener): () => void {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
    if (source) subscribe(source, event);
  }
  connect();
  const own = set;
  own.add(handler);
  return () => {
    own.delete(handler);
  };
}
