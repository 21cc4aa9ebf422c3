// The only place that talks to the core: named commands over the loopback
// bridge, and the events it pushes. The per-launch token and the window label
// arrive in the page address's fragment ("#token=…&window=panel").

export type WindowLabel = "main" | "panel";

interface Launch {
  token: string;
  window: WindowLabel;
}

export function readLaunch(hash: string): Launch {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  const window = params.get("window") === "panel" ? "panel" : "main";
  return { token: params.get("token") ?? "", window };
}

const launch = readLaunch(typeof location === "undefined" ? "" : location.hash);

export function windowLabel(): WindowLabel {
  return launch.window;
}

// Resolves with the command's JSON answer; rejects with its error text.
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
  if (!response.ok) throw typeof body === "string" ? body : `Request failed (${response.status})`;
  return body as T;
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();
let source: EventSource | null = null;

function connect() {
  if (source || typeof EventSource === "undefined") return;
  source = new EventSource(`/events?token=${encodeURIComponent(launch.token)}`);
}

// Calls `handler` for every event of that name ("vantoli://updated"); returns the unsubscribe function.
export function listen(event: string, handler: Listener): () => void {
  connect();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
    source?.addEventListener(event, (message) => {
      let payload: unknown = null;
      try {
        payload = JSON.parse((message as MessageEvent).data);
      } catch {
        payload = null;
      }
      for (const h of listeners.get(event) ?? []) h(payload);
    });
  }
  set.add(handler);
  return () => set.delete(handler);
}
