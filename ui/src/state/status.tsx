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

// A load while one is running is dropped, not queued.
export function singleFlight(load: () => Promise<void>): () => Promise<void> {
  let running = false;
  return async () => {
    if (running) return;
    running = true;
    try {
      await load();
    } finally {
      running = false;
    }
  };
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
  useCoreEvent("vantoli://updated", () => void refresh());
  useWindowFocus(() => void refresh());

  const value = useMemo(() => ({ status, error, version, refresh }), [status, error, version, refresh]);
  return <StatusContext.Provider value={value}>{children}</StatusContext.Provider>;
}
