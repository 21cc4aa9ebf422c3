import { useId } from "react";
import { Folder, MessageSquare, PlayCircle } from "lucide-react";
import { api } from "../api/commands";
import type { Status } from "../api/types";
import { Logo, Wordmark } from "../components/ui";
import { openReport } from "../state/overlays";
import { useToasts } from "../state/toasts";
import { MAIN_VIEWS, MORE_VIEWS, PREFERENCES_VIEW, type ViewEntry } from "./views";

// A view's count beside its label, and what it counts in words: the entry is
// named by its label alone, so that the icon rail does not name it by the count.
function badgeFor(id: string, status: Status | null): {
  count: number;
  tone: string;
  description: string;
  title?: string;
} | null {
  if (!status) return null;
  if (id === "review" && status.pendingReview > 0)
    return { count: status.pendingReview, tone: "teal", description: `${status.pendingReview} waiting` };
  if (id === "cleanup" && status.pendingCleanup > 0)
    return { count: status.pendingCleanup, tone: "teal", description: `${status.pendingCleanup} waiting` };
  if (id === "bills") {
    const total = status.datesOverdue + status.datesSoon;
    if (total > 0) {
      const due = `${status.datesOverdue} overdue, ${status.datesSoon} due this week`;
      return { count: total, tone: status.datesOverdue > 0 ? "red" : "amber", description: due, title: due };
    }
  }
  return null;
}

function NavEntry({ entry, active, status, onGo }: { entry: ViewEntry; active: boolean; status: Status | null; onGo: () => void }) {
  const badge = badgeFor(entry.id, status);
  const described = useId();
  const Icon = entry.icon;
  return (
    <button
      type="button"
      className={`nav-entry${active ? " active" : ""}`}
      title={entry.hint}
      aria-label={entry.label}
      aria-describedby={badge ? described : undefined}
      aria-current={active ? "page" : undefined}
      data-view={entry.id}
      onClick={onGo}
    >
      <Icon size={17} aria-hidden />
      <span className="nav-label">{entry.label}</span>
      {badge && (
        <span className={`badge badge-${badge.tone}`} title={badge.title} aria-hidden data-testid={`badge-${entry.id}`}>
          {badge.count}
        </span>
      )}
      {badge && (
        <span id={described} hidden>
          {badge.description}
        </span>
      )}
    </button>
  );
}

export function Sidebar({ view, status, onGo }: { view: string; status: Status | null; onGo: (view: string) => void }) {
  const { toastError } = useToasts();
  const statusText = status?.paused
    ? "Automation paused"
    : status?.mode === "review"
      ? "Approval required"
      : "Automatic moves on";
  const watched = status?.watched ?? [];
  return (
    <nav className="sidebar" aria-label="Main">
      <div className="brand">
        <Logo size={26} />
        <Wordmark />
      </div>
      <div className="side-status" data-testid="side-status">
        <span className={`dot ${status?.paused ? "dot-amber" : "dot-green"}`} />
        <span className="side-status-text">{statusText}</span>
      </div>
      <div className="nav-group">
        {MAIN_VIEWS.map((entry) => (
          <NavEntry key={entry.id} entry={entry} active={view === entry.id} status={status} onGo={() => onGo(entry.id)} />
        ))}
      </div>
      <div className="nav-group">
        <div className="nav-title">More tools</div>
        {MORE_VIEWS.map((entry) => (
          <NavEntry key={entry.id} entry={entry} active={view === entry.id} status={status} onGo={() => onGo(entry.id)} />
        ))}
      </div>
      {watched.length > 0 && (
        <div className="nav-group side-folders">
          <div className="nav-title">Your folders</div>
          {watched.map((folder) => (
            <button
              key={folder.path}
              type="button"
              className="nav-entry folder-entry"
              title={folder.path}
              aria-label={folder.name}
              disabled={!folder.exists}
              onClick={() => api.reveal(folder.path).catch((error) => toastError(error))}
            >
              <Folder size={15} aria-hidden />
              <span className="nav-label">{folder.name}</span>
            </button>
          ))}
        </div>
      )}
      <div className="side-gap" />
      <div className="nav-group">
        <NavEntry entry={PREFERENCES_VIEW} active={view === "preferences"} status={status} onGo={() => onGo("preferences")} />
        <button
          type="button"
          className={`nav-entry${view === "demo" ? " active" : ""}`}
          title="Try the demo: see what Vantoli does, on sample files"
          aria-label="Try the demo"
          aria-current={view === "demo" ? "page" : undefined}
          onClick={() => onGo("demo")}
        >
          <PlayCircle size={17} aria-hidden />
          <span className="nav-label">Try the demo</span>
        </button>
        <button
          type="button"
          className="nav-entry"
          title="Report a problem or share an idea"
          aria-label="Feedback"
          onClick={() => openReport({ kind: "feedback" })}>
          <MessageSquare size={17} aria-hidden />
          <span className="nav-label">Feedback</span>
        </button>
      </div>
    </nav>
  );
}
