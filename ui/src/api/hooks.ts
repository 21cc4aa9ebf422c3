// Hooks through which components use the core.
import { useEffect, useRef } from "react";
import { listen } from "./invoke";

// Subscribes while the component is mounted; the latest handler always runs.
export function useCoreEvent(event: string, handler: (payload: unknown) => void) {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => listen(event, (payload) => latest.current(payload)), [event]);
}

// Runs `handler` whenever the window gains the focus.
export function useWindowFocus(handler: () => void) {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    const run = () => latest.current();
    window.addEventListener("focus", run);
    return () => window.removeEventListener("focus", run);
  }, []);
}
