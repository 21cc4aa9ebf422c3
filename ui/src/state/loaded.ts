// A value the page reads from the core, read again whenever the status
// changes; a failed read shows the error toast. (A feature the core may lack
// wraps its call in unlessMissing, so that its absence is a value to show.)
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { useStatus } from "./status";
import { useToasts } from "./toasts";

export interface Loaded<T> {
  value: T;
  set: Dispatch<SetStateAction<T>>;
  // False until the first answer (or failure) arrived.
  loaded: boolean;
}

export function useLoaded<T>(load: () => Promise<T>, initial: T): Loaded<T> {
  const { version } = useStatus();
  const { toastError } = useToasts();
  const [value, set] = useState<T>(initial);
  const [loaded, setLoaded] = useState(false);
  // The latest loader, so a caller's inline lambda does not reload on every render.
  const latest = useRef(load);
  useEffect(() => {
    latest.current = load;
  });
  useEffect(() => {
    let current = true;
    latest
      .current()
      .then((next) => {
        if (current) set(next);
      })
      .catch((error: unknown) => {
        if (current) toastError(error);
      })
      .finally(() => {
        if (current) setLoaded(true);
      });
    return () => {
      current = false;
    };
  }, [version, toastError]);
  return { value, set, loaded };
}
