// Step 1: the source folders Vantoli keeps tidy, the suggested ones and any other.
import { Folder, FolderPlus } from "lucide-react";
import { pickFolder } from "../../api/shell";
import { PathText } from "../../components/ui";
import { baseName, tildeForm } from "../../lib/format";
import { useToasts } from "../../state/toasts";
import { withFolderAdded, withFolderToggled, type ChoiceStepProps } from "./choices";

export function FoldersStep({ choices, onChange, onBack, onNext }: ChoiceStepProps) {
  const { toastError } = useToasts();

  const anotherFolder = async () => {
    try {
      const path = await pickFolder({ existing: true });
      if (path) onChange((current) => withFolderAdded(current, path, baseName(path)));
    } catch (error) {
      toastError(error);
    }
  };

  return (
    <section>
      <h1>Which folders should Vantoli keep tidy?</h1>
      <p className="lead">
        Choose where Vantoli should look for files to organize. These are source folders, not destinations. You will see the
        proposed destinations in the preview.
      </p>
      <div className="folder-choices">
        {choices.folders.map((f) => {
          const on = choices.chosen.includes(f.path);
          return (
            <button
              key={f.path}
              type="button"
              className={`folder-choice${on ? " on" : ""}`}
              aria-pressed={on}
              onClick={() => onChange((current) => withFolderToggled(current, f.path))}
            >
              <Folder size={18} className="accent" />
              <span className="folder-choice-text">
                <b>{f.name}</b>
                <span className="mono small faint">
                  <PathText path={tildeForm(f.path)} />
                </span>
              </span>
              {f.recommended && <span className="tag">Recommended</span>}
              <input type="checkbox" className="checkbox" checked={on} readOnly tabIndex={-1} aria-hidden />
            </button>
          );
        })}
      </div>
      <button type="button" className="btn" onClick={anotherFolder}>
        <FolderPlus size={14} /> Another folder…
      </button>
      <div className="step-buttons">
        <button type="button" className="btn" onClick={onBack}>
          Back
        </button>
        <button type="button" className="btn btn-primary" disabled={choices.chosen.length === 0} onClick={onNext}>
          Continue
        </button>
      </div>
    </section>
  );
}
