// The toast queue's rules, apart from React so they can be checked.

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  text: string;
  detail?: string;
  error?: boolean;
  report?: boolean;
  action?: ToastAction;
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
