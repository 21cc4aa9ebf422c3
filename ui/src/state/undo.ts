// The "Undo" a toast offers after a batch of moves: it puts the whole batch
// back and refreshes the status; a failure becomes an error toast.
import { api } from "../api/commands";
import type { ToastAction } from "../lib/toastQueue";
import { useStatus } from "./status";
import { useToasts } from "./toasts";

export function useUndoSessionAction(): (sessionId: string | null | undefined) => ToastAction | undefined {
  const { refresh } = useStatus();
  const { toastError } = useToasts();
  return (sessionId) =>
    sessionId
      ? {
          label: "Undo",
          run: () =>
            void api
              .undoSession(sessionId)
              .then(() => refresh())
              .catch(toastError),
        }
      : undefined;
}
