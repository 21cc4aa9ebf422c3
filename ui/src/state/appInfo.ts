// The program's own facts (its version, whether this copy may send
// anything), read once when a view opens: they don't change while it runs.
import { useEffect, useState } from "react";
import { api } from "../api/commands";
import type { AppInfo } from "../api/types";

export const UPDATES_FROM_SYSTEM = "Updates for this copy of Vantoli come with your system's package manager.";
export const NOTHING_SENT = "This copy doesn't send anything.";

export interface AppFacts {
  info: AppInfo | null;
  // A copy built without the maker's service address (statsEnabled false)
  // checks for no updates, counts no install and sends no report: its
  // updates come with the system, its reports are copied or saved by hand.
  sendsNothing: boolean;
}

export function useAppInfo(): AppFacts {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let current = true;
    // A core that can't answer is shown by every other view's reads.
    api
      .appInfo()
      .then((read) => {
        if (current) setInfo(read);
      })
      .catch(() => {});
    return () => {
      current = false;
    };
  }, []);
  return { info, sendsNothing: info !== null && !info.statsEnabled };
}
