// After the first tidy-up: what it did, and its undo in one click.
import { useState } from "react";
import { CheckCircle2, RotateCcw } from "lucide-react";
import { api } from "../../api/commands";
import type { ApplyResult } from "../../api/types";
import { count } from "../../lib/format";
import { firstTidyUpUndoneText } from "../../lib/messages";
import { useToasts } from "../../state/toasts";
import { notMovedNote } from "./choices";

export function DoneStep({ result, onOpen }: { result: ApplyResult; onOpen: () => Promise<void> }) {
  const { toast, toastError } = useToasts();
  const [busy, setBusy] = useState(false);

  const undoFirst = async () => {
    if (!result.sessionId) return;
    setBusy(true);
    try {
      const undone = await api.undoSession(result.sessionId);
      toast({ text: firstTidyUpUndoneText(undone), error: undone.restored === 0 && undone.failed.length > 0 });
      await onOpen();
    } catch (error) {
      toastError(error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="done-step">
      <CheckCircle2 size={56} className="green" />
      <h1>Tidied {count(result.done, "file")}.</h1>
      <p className="lead">
        From now on Vantoli keeps an eye on your folders in the background. Changed your mind? Undo the whole session in one
        click.
        {result.failed.length > 0 && ` ${notMovedNote(result.failed)}`}
      </p>
      <div className="step-buttons">
        {result.sessionId && (
          <button type="button" className="btn" disabled={busy} onClick={undoFirst}>
            <RotateCcw size={14} /> Undo this session
          </button>
        )}
        <button type="button" className="btn btn-primary" onClick={() => void onOpen()}>
          Open Vantoli
        </button>
      </div>
    </section>
  );
}
