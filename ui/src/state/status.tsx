// One status for every main-window view. `version` rises after each good
// load; views that show stored data reload when it changes, which is how they
// follow what the core, the tray and the other views change.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { api } from "../api/commands";
import { useCoreEvent, useWindowFocus } from "../api/hooks";
import type { Status } from "../api/types";

export const STATUS_LOAD_ERROR =
  "Vantoli could not load your folders. Make sure the desktop app is running, then try again.";

export interface StatusState {
  status: Status | null;
  error: string | null;
  version: number;
  refresh: () => Promise<void>;
}

const StatusContext = createContext<StatusState>({
  status: null,
  error: null,
  version: 0,
  refresh: async () => {},
});

export function useStatus(): StatusState {
  return useContext(StatusContext);
}

export interface SingleFlight {
  // A load while one is running is dropped, not queued.
  (): Promise<void>;
  // For a change the core announced: a load already running may have read
  // what was there before it, so one more follows it (one for any number of
  // asks meanwhile). Settles when a load begun after the ask has finished.
  again: () => Promise<void>;
}

export function singleFlight(load: () => Promise<void>): SingleFlight {
  let running: Promise<void> | null = null;
  let queued: Promise<void> | null = null;
  const start = (): Promise<void> => {
    // The load tells its own failure (the provider's sets `error`); this only
    // keeps one that throws from leaving its callers' promises rejected.
    const run: Promise<void> = load()
      .catch(() => {})
      .finally(() => {
        // A queued load takes over the slot itself.
        if (running === run && !queued) running = null;
      });
    running = run;
    return run;
  };
  const refresh = (async () => {
    if (running) return;
    await start();
  }) as SingleFlight;
  refresh.again = () => {
    if (!running) return start();
    queued ??= running.then(() => {
      queued = null;
      return start();
    });
    return queued;
  };
  return refresh;
}

export function StatusProvider({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<Status | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState(0);

  // One loader for the provider's life, made on its first render.
  const [refresh] = useState(() =>
    singleFlight(async () => {
      try {
        const next = await api.status();
        setStatus(next);
        setError(null);
        setVersion((v) => v + 1);
      } catch {
        setError(STATUS_LOAD_ERROR);
      }
    }),
  );

  useEffect(() => {
    void refresh();
  }, [refresh]);
  // Counts and lists must agree after a change, so its load is never dropped.
  useCoreEvent("vantoli://updated", () => void refresh.again());
  useWindowFocus(() => void refresh());

  const value = useMemo(() => ({ status, error, version, refresh }), [status, error, version, refresh]);
  return <StatusContext.Provider value={value}>{children}</StatusContext.Provider>;
}
