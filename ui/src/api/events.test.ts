import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Stands in for the browser's EventSource: the test opens, feeds, drops and
// refuses each stream the page opens.
class FakeEventSource {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;
  static opened: FakeEventSource[] = [];

  readyState = FakeEventSource.CONNECTING;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  private handlers = new Map<string, ((message: MessageEvent) => void)[]>();

  constructor(readonly url: string) {
    FakeEventSource.opened.push(this);
  }
  addEventListener(name: string, handler: (message: MessageEvent) => void) {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), handler]);
  }
  open() {
    this.readyState = FakeEventSource.OPEN;
    this.onopen?.();
  }
  emit(name: string, data: string, id: string) {
    for (const handler of this.handlers.get(name) ?? []) handler({ data, lastEventId: id } as MessageEvent);
  }
  // The connection broke: the EventSource tries again by itself.
  drop() {
    this.readyState = FakeEventSource.CONNECTING;
    this.onerror?.();
  }
  // Answered 503: the EventSource gives up for good.
  refuse() {
    this.readyState = FakeEventSource.CLOSED;
    this.onerror?.();
  }
}

const opened = () => FakeEventSource.opened;
const latest = () => FakeEventSource.opened[FakeEventSource.opened.length - 1];

describe("event stream", () => {
  beforeEach(() => {
    vi.resetModules();
    vi.useFakeTimers();
    vi.stubGlobal("EventSource", FakeEventSource);
    vi.spyOn(Math, "random").mockReturnValue(0.5); // no spread: the delays come out exact
    FakeEventSource.opened = [];
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("reopens a refused stream later each time and resumes after the last event seen", async () => {
    const { listen, RETRY_FIRST_MS, RETRY_MAX_MS } = await import("./invoke");
    const seen: unknown[] = [];
    listen("vantoli://updated", (payload) => seen.push(payload));
    expect(opened()).toHaveLength(1);
    latest().open();
    latest().emit("vantoli://updated", '{"n":1}', "7");
    expect(seen).toEqual([{ n: 1 }]);

    // A broken connection is left to the EventSource's own retry.
    latest().drop();
    vi.advanceTimersByTime(RETRY_MAX_MS * 2);
    expect(opened()).toHaveLength(1);

    // Refused again and again: never sooner than the delay, which doubles up to its cap.
    let delay = RETRY_FIRST_MS;
    for (let attempt = 1; attempt <= 8; attempt++) {
      latest().refuse();
      vi.advanceTimersByTime(delay - 1);
      expect(opened()).toHaveLength(attempt);
      vi.advanceTimersByTime(1);
      expect(opened()).toHaveLength(attempt + 1);
      expect(latest().url).toContain("&lastEventId=7");
      delay = Math.min(delay * 2, RETRY_MAX_MS);
    }
    expect(delay).toBe(RETRY_MAX_MS);

    // The reopened stream feeds the same listeners, and an open one starts the delays afresh.
    latest().open();
    latest().emit("vantoli://updated", '{"n":2}', "8");
    expect(seen).toEqual([{ n: 1 }, { n: 2 }]);
    latest().refuse();
    vi.advanceTimersByTime(RETRY_FIRST_MS);
    expect(opened()).toHaveLength(10);
    expect(latest().url).toContain("&lastEventId=8");
  });

  it("opens one stream for every listener and event name", async () => {
    const { listen } = await import("./invoke");
    const seen: string[] = [];
    listen("a", () => seen.push("a1"));
    listen("a", () => seen.push("a2"));
    const stop = listen("b", () => seen.push("b"));
    expect(opened()).toHaveLength(1);
    latest().emit("a", "null", "1");
    stop();
    latest().emit("b", "null", "2");
    expect(seen).toEqual(["a1", "a2"]);
  });
});
