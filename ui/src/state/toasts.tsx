import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorCode, errorText } from "../api/invoke";
import {
  failureToast,
  newToastId,
  pushToast,
  reportPrefill,
  toastLifetime,
  type Toast,
  type ToastInput,
} from "../lib/toastQueue";
import { openReport } from "./overlays";

export type { ToastInput };

interface ToastApi {
  toast: (toast: ToastInput) => void;
  // The toast of a failed command, by its code: a fault is an error toast
  // with "Report" and the failure's text (`text` replaces it, the failure then
  // being the details); the user's refused input is a plain note in the
  // core's words.
  toastError: (error: unknown, text?: string) => void;
}

const ToastContext = createContext<ToastApi>({ toast: () => {}, toastError: () => {} });

export function useToasts(): ToastApi {
  return useContext(ToastContext);
}

export function ToastHost({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const shown = useRef<Toast[]>([]);
  const timers = useRef(new Map<number, number>());

  const show = useCallback((next: Toast[]) => {
    shown.current = next;
    setToasts(next);
  }, []);

  const remove = useCallback((id: number) => {
    show(shown.current.filter((t) => t.id !== id));
    const timer = timers.current.get(id);
    if (timer !== undefined) window.clearTimeout(timer);
    timers.current.delete(id);
  }, [show]);

  const toast = useCallback(
    (input: ToastInput) => {
      const item: Toast = { ...input, id: newToastId() };
      if (!item.action && item.error && item.report !== false) {
        const prefill = reportPrefill(item);
        item.action = { label: "Report", run: () => openReport(prefill) };
      }
      const next = pushToast(shown.current, item);
      if (next === shown.current) return;
      show(next);
      timers.current.set(
        item.id,
        window.setTimeout(() => remove(item.id), toastLifetime(item)),
      );
    },
    [remove, show],
  );

  const toastError = useCallback(
    (error: unknown, text?: string) => toast(failureToast(errorText(error), errorCode(error), text)),
    [toast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) window.clearTimeout(timer);
    };
  }, []);

  const value = useMemo(() => ({ toast, toastError }), [toast, toastError]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      <div className="toasts" role="status" aria-live="polite">
        {toasts.map((t) => (
          <div key={t.id} className={`toast${t.error ? " toast-error" : ""}`} data-testid="toast">
            <span className="toast-text">{t.text}</span>
            {t.action && (
              <button
                type="button"
                className="toast-action"
                onClick={() => {
                  remove(t.id);
                  t.action?.run();
                }}
              >
                {t.action.label}
              </button>
            )}
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}
