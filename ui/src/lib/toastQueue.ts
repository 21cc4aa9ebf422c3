// The toast queue's rules, apart from React so they can be checked.
import type { ErrorCode } from "../api/invoke";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ToastInput {
  text: string;
  detail?: string;
  error?: boolean;
  report?: boolean;
  // A refusal of the user's own input: shown as long as a toast with an
  // action, since it says what to do instead.
  refusal?: boolean;
  action?: ToastAction;
}

export interface Toast extends ToastInput {
  id: number;
}

export const TOAST_WITH_ACTION_MS = 9000;
export const TOAST_PLAIN_MS = 4500;

// A toast whose text is already shown is dropped; otherwise at most three
// stay, the oldest leaving first.
export function pushToast(shown: Toast[], toast: Toast): Toast[] {
  if (shown.some((t) => t.text === toast.text)) return shown;
  return [...shown.slice(-2), toast];
}

export function newToastId(): number {
  return Date.now() + Math.random();
}

// The report prefill of an error toast's "Report" action.
export function reportPrefill(toast: Pick<Toast, "text" | "detail">): { kind: "problem"; error: string; title?: string } {
  return toast.detail
    ? { kind: "problem", error: toast.detail, title: toast.text }
    : { kind: "problem", error: toast.text };
}

// The toast for a failed command, decided from its code: only a fault is
// shown as an error with "Report"; the user's refused input and a busy core
// are plain notes in the core's own words. `text` names the failed step of
// a fault, its text then being the details sent with a report.
export function failureToast(message: string, code: ErrorCode, text?: string): ToastInput {
  if (code === "refused") return { text: message, report: false, refusal: true };
  if (code === "busy") return { text: message, report: false };
  return text ? { text, detail: message, error: true } : { text: message, error: true };
}

// How long a toast stays.
export function toastLifetime(toast: Pick<Toast, "action" | "refusal">): number {
  return toast.action || toast.refusal ? TOAST_WITH_ACTION_MS : TOAST_PLAIN_MS;
}
