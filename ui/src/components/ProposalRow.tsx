// One proposal with its "Help me decide" panel and its destination editor.
import { useEffect, useState } from "react";
import { Eye, FolderInput, FolderOpen, FolderTree, Layers, Pencil, Sparkles } from "lucide-react";
import { api } from "../api/commands";
import { pickFolder } from "../api/shell";
import type { FileInsight, Proposal } from "../api/types";
import { baseName, count, expandTilde, formatDateTime, formatSize, parentPath, tildeForm } from "../lib/format";
import { referenceNote, shownReason } from "../lib/texts";
import { useToasts } from "../state/toasts";
import { FileIcon } from "./FileIcon";
import { Checkbox, Chip, ConfidencePill, PathText, Spinner } from "./ui";

export interface ProposalCallbacks {
  onApprove?: (p: Proposal) => void;
  onDismiss?: (p: Proposal) => void;
  // Given when the view allows editing: the updated proposal replaces the row.
  onEdited?: (p: Proposal) => void;
  busy?: boolean;
}

const KEPT_FOLDER = /^Sorted out of the “(.+)” folder$/;

export function keptFolderName(p: Pick<Proposal, "reasons">): string | null {
  for (const reason of p.reasons) {
    const match = KEPT_FOLDER.exec(reason);
    if (match) return match[1];
  }
  return null;
}

export function ProposalList({
  proposals,
  selected,
  onToggle,
  ...callbacks
}: {
  proposals: Proposal[];
  selected: Set<string>;
  onToggle: (id: string) => void;
} & ProposalCallbacks) {
  return (
    <div className="proposal-list">
      {proposals.map((p) => (
        <ProposalRow key={p.id} proposal={p} selected={selected.has(p.id)} onToggle={() => onToggle(p.id)} {...callbacks} />
      ))}
    </div>
  );
}

export function ProposalRow({
  proposal: p,
  selected,
  onToggle,
  onApprove,
  onDismiss,
  onEdited,
  busy,
}: { proposal: Proposal; selected: boolean; onToggle: () => void } & ProposalCallbacks) {
  const { toast, toastError } = useToasts();
  const [insight, setInsight] = useState<FileInsight | null>(null);
  const [loadingInsight, setLoadingInsight] = useState(false);
  const [editing, setEditing] = useState(false);
  const cleanup = p.kind !== "organize";
  const duplicate = p.kind === "duplicate";
  const kept = keptFolderName(p);
  const previewPaths = p.duplicateOf ? [p.src, p.duplicateOf] : [p.src];
  const ai = p.reasons.some((r) => r.startsWith("On-device AI"));

  const preview = () => api.preview(previewPaths).catch(toastError);

  const helpMeDecide = async () => {
    if (insight) {
      setInsight(null);
      return;
    }
    setLoadingInsight(true);
    try {
      setInsight(await api.fileInsight(p.id));
    } catch (error) {
      toastError(error, "Could not load file context. Try again.");
    } finally {
      setLoadingInsight(false);
    }
  };

  const chooseFolder = async (path: string) => {
    try {
      const updated = await api.correct(p.id, path, p.newName ?? null);
      onEdited?.(updated);
      setInsight(null);
    } catch (error) {
      toastError(error);
    }
  };

  return (
    <div className={`proposal${selected ? " selected" : ""}`} data-testid="proposal-row" data-proposal-id={p.id}>
      <div className="proposal-top">
        <Checkbox checked={selected} onChange={onToggle} label={`Select ${p.name}`} />
        <FileIcon kind={p.fileKind} duplicate={duplicate} />
        <div className="proposal-main">
          <div className="row-line">
            <button type="button" className="link name" title={`Preview ${p.name}`} onClick={preview}>
              {p.name}
            </button>
            {p.category && <Chip>{p.category}</Chip>}
            <ConfidencePill value={p.confidence} />
            {ai && (
              <span className="pill pill-ai" title="Suggested by the on-device AI — nothing was uploaded">
                <Sparkles size={11} /> AI
              </span>
            )}
            {cleanup && <Chip>{formatSize(p.size)}</Chip>}
          </div>
          <dl className="proposal-facts">
            <dt>From</dt>
            <dd className="selectable mono">
              <PathText path={tildeForm(parentPath(p.src))} />
            </dd>
            <dt>To</dt>
            <dd className="selectable mono">
              <PathText path={tildeForm(p.destDir)} />
              {!cleanup && p.destExists === false && <span className="tag">new folder</span>}
            </dd>
            {p.newName && (
              <>
                <dt>Rename to</dt>
                <dd className="mono">{p.newName}</dd>
              </>
            )}
            {p.reasons.length > 0 && (
              <>
                <dt>Why here?</dt>
                <dd>
                  <ul className="reasons">
                    {p.reasons.slice(0, 4).map((r) => (
                      <li key={r}>{shownReason(r)}</li>
                    ))}
                  </ul>
                </dd>
              </>
            )}
          </dl>
          <button type="button" className="link small" disabled={loadingInsight} onClick={helpMeDecide}>
            {loadingInsight ? "Checking related files…" : "Help me decide"}
          </button>
        </div>
        <div className="row-side proposal-actions">
          <button
            type="button"
            className="icon-btn"
            title={duplicate && p.duplicateOf ? "Preview both copies" : "Preview"}
            aria-label="Preview"
            onClick={preview}
          >
            <Eye size={15} />
          </button>
          <button type="button" className="icon-btn" title="Show in Files" aria-label="Show in Files" onClick={() => api.reveal(p.src).catch(toastError)}>
            <FolderOpen size={15} />
          </button>
          {p.fileKind === "folder" && (
            <button
              type="button"
              className="icon-btn"
              title="Sort what's inside instead — organize its files one by one"
              aria-label="Sort what's inside instead"
              onClick={() =>
                api
                  .setFolderChoice(p.src, "sort")
                  .then(() => toast({ text: `Vantoli will sort what's inside “${p.name}”.` }))
                  .catch(toastError)
              }
            >
              <FolderTree size={15} />
            </button>
          )}
          {kept && (
            <button
              type="button"
              className="icon-btn"
              title={`Keep the “${kept}” folder together instead`}
              aria-label={`Keep the “${kept}” folder together instead`}
              onClick={() =>
                api
                  .setFolderChoice(parentPath(p.src), "keep")
                  .then(() => toast({ text: `“${kept}” will be kept together as one folder.` }))
                  .catch(toastError)
              }
            >
              <Layers size={15} />
            </button>
          )}
          {!cleanup && onEdited && (
            <button
              type="button"
              className="icon-btn"
              title="Change where it goes, or its name"
              aria-label="Edit destination"
              aria-expanded={editing}
              onClick={() => setEditing(!editing)}
            >
              <Pencil size={15} />
            </button>
          )}
          {onDismiss && (
            <button type="button" className="btn btn-small" title="Leave this file where it is" disabled={busy} onClick={() => onDismiss(p)}>
              {cleanup ? "Keep" : "Dismiss"}
            </button>
          )}
          {onApprove && (
            <button
              type="button"
              className="btn btn-small btn-primary"
              title={cleanup ? "Move it to the archive (nothing is deleted)" : "Move it there now"}
              disabled={busy}
              onClick={() => onApprove(p)}
            >
              {cleanup ? "Archive" : "Move"}
            </button>
          )}
        </div>
      </div>
      {insight && <InsightPanel proposal={p} insight={insight} canEdit={!!onEdited} onChoose={chooseFolder} />}
      {editing && onEdited && (
        <DestinationEditor
          proposal={p}
          onCancel={() => setEditing(false)}
          onSaved={(updated) => {
            setEditing(false);
            onEdited(updated);
          }}
        />
      )}
    </div>
  );
}

function InsightPanel({
  proposal: p,
  insight,
  canEdit,
  onChoose,
}: {
  proposal: Proposal;
  insight: FileInsight;
  canEdit: boolean;
  onChoose: (path: string) => void;
}) {
  const { toastError } = useToasts();
  const signals = insight.corrections + insight.dismissals + insight.undos;
  const others = insight.destinations.filter((d) => d.path !== p.destDir);
  return (
    <div className="insight">
      <h3>{insight.question}</h3>
      {insight.automationHeld && <p>Automatic moves are held for this suggestion. Check the reasons above before approving.</p>}
      {signals > 0 && (
        <p>
          For similar moves here: {count(insight.corrections, "correction")} · {count(insight.dismissals, "dismissal")} ·{" "}
          {count(insight.undos, "individual undo")}. These are feedback signals, not a measured error rate.
        </p>
      )}
      {others.map((d) => (
        <div key={d.path} className="insight-dest">
          <span className="mono">
            <PathText path={tildeForm(d.path)} />
          </span>
          <span className="faint">
            Chosen for {count(d.choices, "file")}: {d.examples.join(", ")}
          </span>
          {canEdit && (
            <button type="button" className="btn btn-small" onClick={() => onChoose(d.path)}>
              Choose this folder
            </button>
          )}
        </div>
      ))}
      {insight.references.length > 0 && (
        <div>
          <p>Moving this file may break references in:</p>
          {insight.references.map((r) => (
            <button key={r} type="button" className="btn btn-small" onClick={() => api.reveal(r).catch(toastError)}>
              {baseName(r)}
            </button>
          ))}
        </div>
      )}
      {insight.related.length > 0 ? (
        <div>
          <p>Related files · most recently modified first</p>
          <p className="faint">A newer modification date does not guarantee the latest version. Compare contents; all versions are kept.</p>
          {insight.related.map((r) => (
            <div key={r.path} className="insight-related">
              <span>
                {r.name} · {r.relation} · {formatDateTime(r.modified)}
              </span>
              <button type="button" className="btn btn-small" onClick={() => api.preview([p.src, r.path]).catch(toastError)}>
                Compare files
              </button>
            </div>
          ))}
        </div>
      ) : (
        <p className="faint">No related versions or project files found in the local index.</p>
      )}
      <p className="faint small">{referenceNote(insight.references.length)}</p>
    </div>
  );
}

function DestinationEditor({
  proposal: p,
  onCancel,
  onSaved,
}: {
  proposal: Proposal;
  onCancel: () => void;
  onSaved: (p: Proposal) => void;
}) {
  const { toast, toastError } = useToasts();
  const [dest, setDest] = useState(tildeForm(p.destDir));
  const [name, setName] = useState(p.newName || p.name);
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let current = true;
    const timer = window.setTimeout(() => {
      api
        .folderSuggestions(baseName(dest.trim()))
        .then((found) => {
          if (current) setSuggestions(found.filter((f) => tildeForm(f) !== dest && f !== dest).slice(0, 5));
        })
        .catch(toastError);
    }, 180);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [dest, toastError]);

  const browse = async () => {
    try {
      const chosen = await pickFolder({ start: expandTilde(dest) || p.destDir });
      if (chosen) setDest(tildeForm(chosen));
    } catch (error) {
      toastError(error);
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      const updated = await api.correct(p.id, dest, name === p.name ? null : name);
      toast({ text: "Saved for this file. Similar files will ask first until you approve a destination rule." });
      onSaved(updated);
    } catch (error) {
      toastError(error);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="editor">
      <label className="field">
        <span>Destination folder</span>
        <div className="field-row">
          <input className="mono" value={dest} spellCheck={false} onChange={(e) => setDest(e.target.value)} />
          <button type="button" className="btn" onClick={browse}>
            <FolderInput size={14} /> Browse…
          </button>
        </div>
      </label>
      {suggestions.length > 0 && (
        <div className="suggestions">
          {suggestions.map((s) => (
            <button key={s} type="button" className="chip-btn mono" onClick={() => setDest(tildeForm(s))}>
              <PathText path={tildeForm(s)} />
            </button>
          ))}
        </div>
      )}
      <label className="field">
        <span>File name</span>
        <input className="mono" value={name} spellCheck={false} onChange={(e) => setName(e.target.value)} />
      </label>
      <div className="editor-foot">
        <span className="faint small">Corrections stay local. Repeated choices can be approved as a destination rule.</span>
        <button type="button" className="btn" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn btn-primary" disabled={saving || !dest.trim()} onClick={save}>
          {saving && <Spinner size={14} />} Save
        </button>
      </div>
    </div>
  );
}
