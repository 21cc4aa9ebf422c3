// The "Undo" a toast offers after a batch of moves: it puts the whole batch
// back and refreshes the status; files it could not put back are named in a
// toast, and a failure becomes an error toast.
import { api } from "../api/commands";
import { sessionUndoneText } from "../lib/messages";
import type { ToastAction } from "../lib/toastQueue";
import { useStatus } from "./status";
import { useToasts } from "./toasts";

export function useUndoSessionAction(): (sessionId: string | null | undefined) => ToastAction | undefined {
  const { refresh } = useStatus();
  const { toast, toastError } = useToasts();
  return (sessionId) =>
    sessionId
      ? {
          label: "Undo",
          run: () =>
            void api
              .undoSession(sessionId)
              .then((result) => {
                if (result.failed.length > 0) toast(sessionUndoneText(result, false));
                return refresh();
              })
              .catch(toastError),
        }
      : undefined;
}
