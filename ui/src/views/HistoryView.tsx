// History: every recorded session by day, with undo of single actions, whole
// sessions or everything, and organizing an undone session again.
import { useEffect, useState } from "react";
import { Bot, ChevronDown, ChevronRight, History as HistoryIcon, RotateCcw, Trash2, UserCheck } from "lucide-react";
import { api } from "../api/commands";
import type { Action, Session } from "../api/types";
import { ActivityRow } from "../components/rows";
import { EmptyState, PageHead } from "../components/ui";
import { WorkProgress } from "../components/WorkProgress";
import { count, formatDateTime, formatSize, nowSeconds } from "../lib/format";
import { filterSessions, groupByDay, HISTORY_FILTERS, isUndone, undoneCountsText, type HistoryFilter } from "../lib/lists";
import { putEverythingBackText, reorganizedText, sessionUndoneText } from "../lib/messages";
import { useConfirm } from "../state/dialogs";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";

export function HistoryView() {
  const { version, refresh } = useStatus();
  const { toast, toastError } = useToasts();
  const confirm = useConfirm();
  const [sessions, setSessions] = useState<Session[] | null>(null);
  const [filter, setFilter] = useState<HistoryFilter>("all");
  const [failed, setFailed] = useState(false);
  const [retry, setRetry] = useState(0);
  const [open, setOpen] = useState<string | null>(null);
  // While everything goes back, the sessions shown are no longer what stands.
  const [restoring, setRestoring] = useState(false);

  useEffect(() => {
    api
      .sessions(150)
      .then((list) => {
        setSessions(list);
        setFailed(false);
      })
      .catch(() => setFailed(true));
  }, [version, retry]);

  const offerAll = (sessions ?? []).some((s) => s.kind !== "trash" && s.revertedCount < s.actionCount);

  const putEverythingBack = async () => {
    const ok = await confirm({
      message: "Move every file Vantoli has ever organized back to where it came from?",
      title: "Put everything back",
      okLabel: "Put everything back",
    });
    if (!ok) return;
    setRestoring(true);
    try {
      toast(putEverythingBackText(await api.undoAll()));
    } catch (error) {
      toastError(error);
    } finally {
      // The sessions and every count change with it: reloaded now, not at the next event.
      await refresh();
      setRestoring(false);
    }
  };

  const shown = filterSessions(sessions ?? [], filter);
  const now = nowSeconds();

  return (
    <div className="history">
      <PageHead
        title="History"
        subtitle="Everything Vantoli did, newest first. Undo a single file or a whole batch — files go back exactly where they were."
      >
        {offerAll && !restoring && (
          <button type="button" className="btn" onClick={() => void putEverythingBack()}>
            <RotateCcw size={14} /> Put everything back
          </button>
        )}
      </PageHead>
      <label className="select-line">
        <span>Show</span>
        <select aria-label="Show" value={filter} onChange={(e) => setFilter(e.target.value as HistoryFilter)}>
          {HISTORY_FILTERS.map((f) => (
            <option key={f.value} value={f.value}>
              {f.label}
            </option>
          ))}
        </select>
      </label>
      {failed ? (
        <div className="notice">
          Could not load history.{" "}
          <button
            type="button"
            className="btn btn-small"
            onClick={() => {
              setFailed(false);
              setRetry((r) => r + 1);
            }}
          >
            Try again
          </button>
        </div>
      ) : restoring ? (
        <p className="faint">
          Putting everything back… <WorkProgress />
        </p>
      ) : !sessions ? (
        <p className="faint">Loading history…</p>
      ) : shown.length === 0 ? (
        <div className="card">
          <EmptyState icon={<HistoryIcon size={22} />} title={sessions.length > 0 ? "No matching activity" : "No activity yet"}>
            File moves appear here with an option to undo.
          </EmptyState>
        </div>
      ) : (
        groupByDay(shown, now).map((day) => (
          <section key={day.heading} className="day">
            <h2 className="day-head">{day.heading}</h2>
            <div className="card">
              {day.sessions.map((s) => (
                <SessionRow key={s.id} session={s} open={open === s.id} onToggle={() => setOpen(open === s.id ? null : s.id)} />
              ))}
            </div>
          </section>
        ))
      )}
    </div>
  );
}

function SessionRow({ session: s, open, onToggle }: { session: Session; open: boolean; onToggle: () => void }) {
  const { version, refresh } = useStatus();
  const { toast, toastError } = useToasts();
  const [actions, setActions] = useState<Action[] | null>(null);
  const undone = isUndone(s);
  const trash = s.kind === "trash";

  useEffect(() => {
    if (!open) return;
    api
      .sessionActions(s.id)
      .then(setActions)
      .catch((error) => {
        setActions([]);
        toastError(error);
      });
  }, [open, s.id, version, toastError]);

  const Icon = s.kind === "auto" ? Bot : trash ? Trash2 : UserCheck;
  const amount = trash ? count(s.actionCount, "item") : count(s.actionCount, "file");

  const organizeAgain = async () => {
    try {
      const result = await api.reorganizeSession(s.id);
      toast(reorganizedText(result));
      await refresh();
    } catch (error) {
      toastError(error);
    }
  };

  const undoSession = async () => {
    try {
      const result = await api.undoSession(s.id);
      toast(sessionUndoneText(result, trash));
      await refresh();
    } catch (error) {
      toastError(error);
    }
  };

  const undoAction = async (action: Action) => {
    try {
      const result = await api.undoAction(action.id);
      if (result.failed.length > 0) toast({ text: result.failed[0].reason, error: true });
      await refresh();
    } catch (error) {
      toastError(error);
    }
  };

  return (
    <div className={`session${open ? " open" : ""}`} data-testid="session-row" data-session-id={s.id}>
      <div className="session-head">
        <button type="button" className="session-toggle" aria-expanded={open} onClick={onToggle}>
          {open ? <ChevronDown size={15} /> : <ChevronRight size={15} />}
          <Icon size={16} className="accent" aria-hidden />
          <span className="session-title">
            <span className={undone ? "struck" : ""}>{s.label}</span>
            <span className="faint small">
              {formatDateTime(s.startedAt)} · {amount} · {formatSize(s.bytes)}
              {undoneCountsText(s)}
            </span>
          </span>
        </button>
        {s.revertedCount > 0 && !trash && (
          <button type="button" className="btn btn-small" onClick={() => void organizeAgain()}>
            Organize again
          </button>
        )}
        {undone ? (
          <span className="tag">Undone</span>
        ) : (
          <button type="button" className="btn btn-small" onClick={() => void undoSession()}>
            {trash ? "Put back" : "Undo session"}
          </button>
        )}
      </div>
      {open && (
        <div className="session-actions">
          {actions === null ? (
            <p className="faint small">Loading…</p>
          ) : (
            actions.map((a) => <ActivityRow key={a.id} action={a} compact onUndo={(action) => void undoAction(action)} />)
          )}
        </div>
      )}
    </div>
  );
}
