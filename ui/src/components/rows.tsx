// The rows that several views share: a recorded action, a file left where it
// is, and a dated document.
import { useState } from "react";
import {
  AlertCircle,
  ArrowRight,
  CalendarClock,
  Check,
  Eye,
  FileText,
  FolderOpen,
  Info,
  Receipt,
  RefreshCw,
  RotateCcw,
  Search,
  ShieldCheck,
  Trash2,
} from "lucide-react";
import { api } from "../api/commands";
import { pickFile } from "../api/shell";
import type { Action, Deadline, WaitingItem } from "../api/types";
import { baseName, crumbs, formatDate, nowSeconds, parentPath, parseDay, relativeTime, tildeForm } from "../lib/format";
import { dateName, deadlinePeriod, deadlineSentence, deadlineUrgency, doneLabel, shownReason, whyLeft } from "../lib/texts";
import { useToasts } from "../state/toasts";
import { Chip, Spinner } from "./ui";

function useFileCalls() {
  const { toastError } = useToasts();
  return {
    preview: (paths: string[]) => api.preview(paths).catch(toastError),
    reveal: (path: string) => api.reveal(path).catch(toastError),
    open: (path: string) => api.open(path).catch(toastError),
  };
}

export function ActivityRow({
  action,
  onUndo,
  compact,
}: {
  action: Action;
  onUndo?: (action: Action) => void;
  compact?: boolean;
}) {
  const files = useFileCalls();
  const undone = action.revertedAt != null;
  const inTrash = action.kind === "trash" && !undone;
  const shown = undone || (inTrash && !action.dst) ? action.src : action.dst;
  const name = baseName(shown);
  const reasons = action.reasons
    .filter((r) => !r.startsWith("You undid"))
    .slice(0, 2)
    .map(shownReason)
    .join(" · ");
  const note = action.note ?? "";
  const info = [reasons, note].filter(Boolean);
  return (
    <div className={`row activity${compact ? " compact" : ""}${undone ? " undone" : ""}`} data-testid="activity-row">
      <div className="row-main">
        <div className="row-line">
          <button type="button" className="link name" title={`Preview ${name}`} onClick={() => files.preview([shown])}>
            {name}
          </button>
          {action.category && <Chip>{action.category}</Chip>}
          <ArrowRight size={14} className="faint" aria-hidden />
          {inTrash ? (
            <span className="where" title={`Was in ${tildeForm(parentPath(action.src))}`}>
              Trash · was in {crumbs(parentPath(action.src))}
            </span>
          ) : (
            <span className="where" title={tildeForm(parentPath(shown))}>
              {crumbs(parentPath(shown))}
            </span>
          )}
        </div>
        {info.length > 0 && (
          <div className="row-why" title={info.join("\n")}>
            <Info size={13} aria-hidden /> <span>{info.join(" · ")}</span>
          </div>
        )}
      </div>
      <div className="row-side">
        <span className="faint when">{undone ? "undone" : relativeTime(action.at)}</span>
        {!inTrash && (
          <button type="button" className="icon-btn" title="Preview" aria-label="Preview" onClick={() => files.preview([shown])}>
            <Eye size={15} />
          </button>
        )}
        {!(inTrash && !action.dst) && (
          <button type="button" className="icon-btn" title="Show in Files" aria-label="Show in Files" onClick={() => files.reveal(shown)}>
            <FolderOpen size={15} />
          </button>
        )}
        {onUndo && !undone && (
          <button
            type="button"
            className="btn btn-small"
            title={inTrash ? "Take it back out of the Trash" : "Undo this move"}
            onClick={() => onUndo(action)}
          >
            {inTrash ? <Trash2 size={14} /> : <RotateCcw size={14} />} {inTrash ? "Put back" : "Undo"}
          </button>
        )}
      </div>
    </div>
  );
}

export function WaitingRow({ item }: { item: WaitingItem }) {
  const files = useFileCalls();
  const why = whyLeft(item, nowSeconds());
  return (
    <div className="row waiting" data-testid="waiting-row">
      <div className="row-main">
        <div className="row-line">
          <button type="button" className="link name" title={`Preview ${item.name}`} onClick={() => files.preview([item.path])}>
            {item.name}
          </button>
          <span className="where">{crumbs(parentPath(item.path))}</span>
        </div>
        <div className="row-why wraps" title={why}>
          <Info size={13} aria-hidden /> <span>{why}</span>
        </div>
      </div>
      <div className="row-side">
        <button type="button" className="icon-btn" title="Preview" aria-label="Preview" onClick={() => files.preview([item.path])}>
          <Eye size={15} />
        </button>
        <button type="button" className="icon-btn" title="Show in Files" aria-label="Show in Files" onClick={() => files.reveal(item.path)}>
          <FolderOpen size={15} />
        </button>
        {item.other && (
          <button type="button" className="btn btn-small" title={crumbs(item.other)} onClick={() => files.reveal(item.other!)}>
            Show the one you have
          </button>
        )}
      </div>
    </div>
  );
}

const DATE_ICONS = { due: Receipt, renewal: RefreshCw, warranty: ShieldCheck, expiry: CalendarClock };

export function DateRow({
  deadline: d,
  onDone,
  onUndo,
  onReload,
}: {
  deadline: Deadline;
  onDone?: (d: Deadline) => void;
  onUndo?: (d: Deadline) => void;
  onReload?: () => void;
}) {
  const files = useFileCalls();
  const { toast, toastError } = useToasts();
  const [details, setDetails] = useState(false);
  const [finding, setFinding] = useState(false);
  const urgency = deadlineUrgency(d);
  const label = doneLabel(d);
  const Icon = DATE_ICONS[d.kind as keyof typeof DATE_ICONS] ?? FileText;
  const faint = [
    formatDate(parseDay(d.date)),
    d.what.startsWith("Payment from ") || dateName(d).includes(d.party ?? "\u0000") ? "" : (d.party ?? ""),
    d.reference ?? "",
    d.missing ? "" : d.name,
  ]
    .filter(Boolean)
    .join(" · ");

  const findIt = async () => {
    setFinding(true);
    try {
      const found = await api.locateDate(d.id);
      if (found) {
        const parts = found.split(/[\\/]/).filter(Boolean).slice(-2);
        toast({ text: `Found it: ${parts.join(" › ")}`, report: false, action: { label: "Show", run: () => void files.reveal(found) } });
        onReload?.();
        return;
      }
      const chosen = await pickFile({ title: `Where is “${d.name}” now?` });
      if (chosen) {
        await api.relinkDate(d.id, chosen);
        toast({ text: "Thanks — Vantoli will keep track of it there.", report: false });
        onReload?.();
      }
    } catch (error) {
      toastError(error);
    } finally {
      setFinding(false);
    }
  };

  return (
    <div
      className={`row date-row ${deadlinePeriod(d.daysLeft)} ${d.done ? "done" : (urgency ?? "")}`}
      data-deadline-id={d.id}
      data-testid="date-row"
    >
      <span className={`date-icon ${urgency ?? ""}`}>
        {urgency === "overdue" ? <AlertCircle size={16} /> : <Icon size={16} />}
      </span>
      <div className="row-main">
        <b>{deadlineSentence(d)}</b>
        {faint && <div className="faint">{faint}</div>}
        {d.missing && !d.done && (
          <div className="faint">The document was deleted or moved — Vantoli kept its details and keeps reminding you.</div>
        )}
        {d.done && d.paidBy && (
          <div className="faint">
            {label} — a paid copy arrived: {d.paidBy}
          </div>
        )}
        {details && d.details && <div className="selectable details">{d.details}…</div>}
      </div>
      <div className="row-side">
        {d.missing && d.details && (
          <button type="button" className="btn btn-small" title="What the document said" onClick={() => setDetails(!details)}>
            {details ? "Hide" : "Details"}
          </button>
        )}
        {d.amount && (
          <span className="amount" title="As written in the document">
            {d.amount}
          </span>
        )}
        {d.missing ? (
          <button
            type="button"
            className="btn btn-small"
            title="Look for the document, or choose where it is now"
            disabled={finding}
            onClick={findIt}
          >
            {finding ? <Spinner size={14} /> : <Search size={14} />} Find it
          </button>
        ) : (
          <>
            <button type="button" className="icon-btn" title="Open the document" aria-label="Open the document" onClick={() => files.open(d.path)}>
              <FileText size={15} />
            </button>
            <button type="button" className="icon-btn" title="Show in Files" aria-label="Show in Files" onClick={() => files.reveal(d.path)}>
              <FolderOpen size={15} />
            </button>
          </>
        )}
        {d.done ? (
          <>
            <span className="pill pill-high" title={d.paidBy ? `A paid copy arrived: ${d.paidBy}` : undefined}>
              <Check size={12} /> {label}
            </span>
            {onUndo && (
              <button type="button" className="btn btn-small" title="Remind me about this again" onClick={() => onUndo(d)}>
                Undo
              </button>
            )}
          </>
        ) : (
          onDone && (
            <button type="button" className="btn btn-small" title={`${label} — stop reminding me`} onClick={() => onDone(d)}>
              <Check size={14} /> {label}
            </button>
          )
        )}
      </div>
    </div>
  );
}
