// Confirmations and the typed-path chooser, drawn by the page itself so they
// look and behave the same in the desktop window and in a browser.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { AlertTriangle } from "lucide-react";
import { checkTypedPath, setPathPrompt } from "../api/shell";
import { expandTilde, tildeForm } from "../lib/format";
import { DialogContext, type Confirm, type ConfirmOptions } from "../state/dialogs";
import { Modal } from "./ui";

interface PathRequest {
  folder: boolean;
  title?: string;
  start?: string;
  existing?: boolean;
  extensions?: string[];
  resolve: (path: string | null) => void;
}

interface ConfirmRequest extends ConfirmOptions {
  resolve: (ok: boolean) => void;
}

export function DialogHost({ children }: { children: ReactNode }) {
  const [confirming, setConfirming] = useState<ConfirmRequest | null>(null);
  const [asking, setAsking] = useState<PathRequest | null>(null);

  const confirm = useCallback<Confirm>(
    (options) => new Promise<boolean>((resolve) => setConfirming({ ...options, resolve })),
    [],
  );

  useEffect(() => {
    setPathPrompt((request) => new Promise<string | null>((resolve) => setAsking({ ...request, resolve })));
  }, []);

  const finishConfirm = (ok: boolean) => {
    confirming?.resolve(ok);
    setConfirming(null);
  };
  const finishPath = (path: string | null) => {
    asking?.resolve(path);
    setAsking(null);
  };

  const value = useMemo(() => confirm, [confirm]);
  return (
    <DialogContext.Provider value={value}>
      {children}
      {confirming && (
        <Modal label={confirming.title ?? "Confirm"} role="alertdialog" onClose={() => finishConfirm(false)} className="confirm">
          <div className="confirm-body">
            {confirming.kind === "warning" && <AlertTriangle className="confirm-icon" size={22} />}
            <div>
              {confirming.title && <h2>{confirming.title}</h2>}
              <p className="pre-line">{confirming.message}</p>
            </div>
          </div>
          <div className="dialog-buttons">
            <button type="button" className="btn" onClick={() => finishConfirm(false)}>
              {confirming.cancelLabel ?? "No"}
            </button>
            <button
              type="button"
              className={confirming.kind === "warning" ? "btn btn-danger" : "btn btn-primary"}
              onClick={() => finishConfirm(true)}
            >
              {confirming.okLabel ?? "Yes"}
            </button>
          </div>
        </Modal>
      )}
      {asking && <PathDialog request={asking} onDone={finishPath} />}
    </DialogContext.Provider>
  );
}

function PathDialog({ request, onDone }: { request: PathRequest; onDone: (path: string | null) => void }) {
  const [text, setText] = useState(request.start ? tildeForm(request.start) : "");
  const [problem, setProblem] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.select(), []);
  const heading = request.title ?? (request.folder ? "Choose a folder" : "Choose a file");
  const choose = async () => {
    let typed = text.trim();
    if (!typed || checking) return;
    if (request.existing) {
      setChecking(true);
      const checked = await checkTypedPath(text, request.folder);
      setChecking(false);
      if (checked.problem !== null) {
        setProblem(checked.problem);
        input.current?.focus();
        return;
      }
      // A folder named with a blank at its end keeps it.
      typed = checked.path;
    }
    onDone(expandTilde(typed));
  };
  return (
    <Modal label={heading} onClose={() => onDone(null)} className="confirm">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void choose();
        }}
      >
        <h2>{heading}</h2>
        <label className="field">
          <span>{request.folder ? "Folder path" : "File path"}</span>
          <input
            ref={input}
            className="mono"
            value={text}
            autoFocus
            spellCheck={false}
            placeholder={request.folder ? "~/Documents/Projects" : `~/Documents/file.${request.extensions?.[0] ?? "pdf"}`}
            aria-invalid={problem ? true : undefined}
            onChange={(e) => {
              setText(e.target.value);
              setProblem(null);
            }}
          />
        </label>
        {problem && (
          <p className="field-error" role="alert">
            {problem}
          </p>
        )}
        <div className="dialog-buttons">
          <button type="button" className="btn" onClick={() => onDone(null)}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={!text.trim() || checking}>
            Choose
          </button>
        </div>
      </form>
    </Modal>
  );
}
