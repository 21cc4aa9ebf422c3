// A value the page reads from the core and reads again whenever the status
// changes. A failed read either shows the error toast, or, for a feature the
// core may lack on this computer, becomes the value that says it is missing.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { useStatus } from "./status";
import { useToasts } from "./toasts";

export interface Loaded<T> {
  value: T;
  set: Dispatch<SetStateAction<T>>;
  // False until the first answer (or failure) arrived.
  loaded: boolean;
}

export function useLoaded<T>(load: () => Promise<T>, initial: T, missing?: (error: unknown) => T): Loaded<T> {
  const { version } = useStatus();
  const { toastError } = useToasts();
  const [value, set] = useState<T>(initial);
  const [loaded, setLoaded] = useState(false);
  // The latest functions, so a caller's inline lambdas do not reload on every render.
  const latest = useRef({ load, missing, toastError });
  useEffect(() => {
    latest.current = { load, missing, toastError };
  });
  useEffect(() => {
    let current = true;
    latest.current
      .load()
      .then((next) => {
        if (current) set(next);
      })
      .catch((error: unknown) => {
        if (!current) return;
        const { missing: asMissing, toastError: show } = latest.current;
        if (asMissing) set(asMissing(error));
        else show(error);
      })
      .finally(() => {
        if (current) setLoaded(true);
      });
    return () => {
      current = false;
    };
  }, [version]);
  return { value, set, loaded };
}
