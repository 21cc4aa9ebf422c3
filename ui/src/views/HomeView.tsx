// Home: what Vantoli is doing, the common tasks, recent moves, this week, dates
// due, and the cards that appear only when there is something to offer.
import { useCallback, useEffect, useState } from "react";
import {
  AlertCircle,
  Bell,
  Building2,
  CalendarClock,
  Check,
  CheckCircle2,
  ChevronRight,
  FolderSearch,
  History,
  Inbox,
  Lightbulb,
  PauseCircle,
  Search,
  Sparkles,
  User,
  X,
} from "lucide-react";
import { api } from "../api/commands";
import { useWindowFocus } from "../api/hooks";
import { unlessMissing } from "../api/invoke";
import { pickFolder } from "../api/shell";
import type {
  Deadline,
  EntitySuggestion,
  LifeAdmin,
  OrganizeMode,
  Pattern,
  PermissionState,
  Session,
  WaitingItem,
  WeekSummary,
} from "../api/types";
import { ActivityRow, DateRow, WaitingRow } from "../components/rows";
import { Spinner } from "../components/ui";
import { count, destinationLabel, formatSize, relativeTime, tildeForm } from "../lib/format";
import { lastBatchUndoneText, leftAloneText, passDoneText } from "../lib/messages";
import { QUERY_MAX_CHARS, SHOW_IN_FILES } from "../lib/search";
import { PREFS_TAB_KEY, writeStored } from "../lib/storage";
import {
  batchSummary,
  dateName,
  deadlineSentence,
  deadlineUrgency,
  dueSummary,
  markedDoneText,
  overdueShort,
  patternKind,
} from "../lib/texts";
import { useNavigation } from "../state/navigation";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";
import { useUndoSessionAction } from "../state/undo";

export const HOME_MODE_TEXTS: Record<OrganizeMode, string> = {
  review: "Vantoli suggests where files belong; nothing moves until you approve it in Review. Every move can be undone.",
  balanced:
    "Vantoli automatically organizes files it recognizes. Anything uncertain waits for you in Review. Every move can be undone.",
  automatic:
    "Vantoli automatically organizes anything it's fairly sure about. Only unclear files wait for you in Review. Every move can be undone.",
};

export function homeHeadline(s: { watched: unknown[]; paused: boolean; pendingReview: number; lastScan?: number | null }): string {
  if (s.watched.length === 0) return "Choose a folder to get started";
  if (s.paused) return "Vantoli is paused";
  if (s.pendingReview > 0) {
    return s.pendingReview === 1 ? `${s.pendingReview} file needs a quick look` : `${s.pendingReview} files need a quick look`;
  }
  if (s.lastScan) return "Your watched folders are up to date";
  return "Ready to check your folders";
}

// The line under the headline: paused or watching, how many folders, and
// when they were last checked.
export function homeStatusLine(s: { watched: unknown[]; paused: boolean; lastScan?: number | null }, now?: number): string {
  const folders = count(s.watched.length, "folder");
  const watching = s.paused ? `Paused · Watching ${folders}` : `Watching ${folders}`;
  const checked = s.lastScan ? `Checked ${relativeTime(s.lastScan, now)}` : "Not checked yet";
  return `${watching} · ${checked}`;
}

const EXAMPLES = ["Organize my Desktop", "Find my laptop invoice", "Where did scan00034.pdf go?"];

export function HomeView() {
  const { status, version, refresh } = useStatus();
  const { go, find, review } = useNavigation();
  const { toast, toastError } = useToasts();
  const undoSessionAction = useUndoSessionAction();
  const [week, setWeek] = useState<WeekSummary | null>(null);
  const [dates, setDates] = useState<Deadline[]>([]);
  const [waiting, setWaiting] = useState<WaitingItem[]>([]);
  const [lastSession, setLastSession] = useState<Session | null>(null);
  const [lastBatch, setLastBatch] = useState("");
  const [busy, setBusy] = useState(false);
  const [quick, setQuick] = useState("");
  const [request, setRequest] = useState("");
  const [asking, setAsking] = useState(false);

  // The week's summary and the dates belong to features this core may not have
  // yet: without them their cards stay away.
  const loadDates = useCallback(() => {
    unlessMissing<LifeAdmin>(api.lifeAdmin(), { dates: [] })
      .then((answer) => setDates(answer.dates ?? []))
      .catch(toastError);
  }, [toastError]);

  useEffect(() => {
    unlessMissing(api.weekSummary(), null).then(setWeek).catch(toastError);
    loadDates();
    api.waiting().then(setWaiting).catch(toastError);
    api
      .sessions(5)
      .then(async (sessions) => {
        const last = sessions.find((s) => s.actionCount > s.revertedCount) ?? null;
        setLastBatch(last ? batchSummary(await api.sessionActions(last.id)) : "");
        setLastSession(last);
      })
      .catch(toastError);
  }, [version, loadDates, toastError]);

  if (!status) return null;
  const paused = status.paused;
  const watchedNames = status.watched.map((w) => w.name);
  const waitingReview = status.pendingReview;

  const organizeWatched = async () => {
    setBusy(true);
    try {
      const stats = await api.scan(true);
      toast({
        text: passDoneText(stats) + leftAloneText(stats.skipped),
        action: undoSessionAction(stats.sessionId),
      });
    } catch (error) {
      toastError(error);
    } finally {
      setBusy(false);
    }
  };

  const organizeFolder = async () => {
    let folder: string | null;
    try {
      folder = await pickFolder({ existing: true });
    } catch (error) {
      toastError(error);
      return;
    }
    if (!folder) return;
    setBusy(true);
    try {
      const stats = await api.scanFolder(folder);
      const leftAlone = leftAloneText(stats.skipped);
      if (stats.proposals > 0) {
        // Review shows that folder's suggestions alone, under a chip that clears it.
        const openReview = () => (stats.review ? review(folder) : go("review"));
        toast({
          text: `${count(stats.proposals, "suggestion")} for that folder — nothing has moved yet.${leftAlone}`,
          action: { label: "Review", run: openReview },
        });
        if (stats.review) review(folder);
        else go("cleanup");
      } else {
        // A file left alone may need the user (a name to fix): the folder is a click away.
        toast({
          text: `That folder already looks tidy.${leftAlone}`,
          action: leftAlone ? { label: SHOW_IN_FILES, run: () => void api.reveal(folder).catch(toastError) } : undefined,
        });
      }
    } catch (error) {
      toastError(error, "Could not preview this folder. Try again or choose another folder.");
    } finally {
      setBusy(false);
    }
  };

  const togglePause = async () => {
    try {
      await api.setPaused(!paused);
      await refresh();
    } catch (error) {
      toastError(error);
    }
  };

  const undoLast = async () => {
    if (!lastSession) return;
    try {
      const result = await api.undoSession(lastSession.id);
      toast({ text: lastBatchUndoneText(result) });
      await refresh();
    } catch (error) {
      toastError(error);
    }
  };

  const undoAction = async (id: number) => {
    try {
      const result = await api.undoAction(id);
      if (result.failed.length > 0) toast({ text: result.failed[0].reason, error: true });
      await refresh();
    } catch (error) {
      toastError(error);
    }
  };

  const ask = async () => {
    const text = request.trim();
    if (!text) return;
    setAsking(true);
    try {
      const answer = await api.ask(text);
      setRequest("");
      if (answer.view === "search" && answer.query) {
        find(answer.query);
      } else {
        const view = answer.view;
        // Ask points into Preferences only for what is kept there as rules and limits.
        const open = () => {
          if (view === "preferences") writeStored(PREFS_TAB_KEY, "rules");
          if (view) go(view);
        };
        toast({ text: answer.message, action: view ? { label: "Open", run: open } : undefined });
      }
    } catch (error) {
      toastError(error);
    } finally {
      setAsking(false);
    }
  };

  const undoable = lastSession ? lastSession.actionCount - lastSession.revertedCount : 0;
  const HeroIcon = paused ? PauseCircle : waitingReview > 0 ? Inbox : CheckCircle2;
  const organizeLabel = status.mode === "review" ? "Check for suggestions" : "Organize watched folders";

  return (
    <div className="home">
      <header className="home-head">
        <div>
          <div className="eyebrow">Your file organizer</div>
          <h1>A place for every file.</h1>
          <p className="page-sub">Vantoli sorts files into folders on your computer, helps you find them, and lets you undo moves.</p>
        </div>
        <form
          className="quick-search"
          onSubmit={(e) => {
            e.preventDefault();
            find(quick.trim());
          }}
        >
          <Search size={15} className="faint" aria-hidden />
          <input aria-label="Search your files" placeholder="Search files and folders…" maxLength={QUERY_MAX_CHARS} value={quick} onChange={(e) => setQuick(e.target.value)} />
          <button type="submit" className="btn">
            Find
          </button>
        </form>
      </header>

      <div className="task-cards" role="group" aria-label="Common tasks">
        <div className="task-card primary">
          <FolderSearch size={20} />
          <b>Organize a folder</b>
          <span>Choose a folder and preview suggested moves.</span>
          <button type="button" className="btn btn-primary" disabled={busy} onClick={organizeFolder}>
            Choose folder
          </button>
        </div>
        <div className="task-card">
          <Search size={20} />
          <b>Find a file</b>
          <span>Search by name or words inside your files.</span>
          <button type="button" className="btn" onClick={() => find("")}>
            Search files
          </button>
        </div>
        <div className="task-card">
          <Sparkles size={20} />
          <b>Clean up</b>
          <span>Set aside duplicates and old downloads.</span>
          <button type="button" className="btn" onClick={() => go("cleanup")}>
            Review cleanup
          </button>
        </div>
        <div className="task-card">
          <History size={20} />
          <b>See or undo changes</b>
          <span>Find moved files or put them back.</span>
          <button type="button" className="btn" onClick={() => go("history")}>
            Open history
          </button>
        </div>
      </div>

      <section className="card hero" data-testid="hero">
        <div className="hero-main">
          <HeroIcon size={30} className={paused ? "amber" : waitingReview > 0 ? "accent" : "green"} />
          <div className="hero-text">
            <h2 data-testid="headline">{homeHeadline(status)}</h2>
            <p>{paused ? "It's still watching, but nothing will move until you resume." : HOME_MODE_TEXTS[status.mode]}</p>
            <div className="hero-status" title={watchedNames.join(", ")}>
              <span className={`dot ${paused ? "dot-amber" : "dot-green"}`} />
              {homeStatusLine(status)}
            </div>
          </div>
          {waitingReview > 0 && !paused && (
            <button type="button" className="btn btn-primary" onClick={() => go("review")}>
              Review {count(waitingReview, "file")}
            </button>
          )}
        </div>
        {/* While paused the section opens by itself: Resume is the one thing to do. */}
        <details className="collapsible" key={paused ? "paused" : "running"} open={paused || undefined}>
          <summary>Folders &amp; automation</summary>
          <p>
            Watched folders: {watchedNames.length > 0 ? watchedNames.join(", ") : "None selected"}{" "}
            <button type="button" className="link" onClick={() => go("preferences")}>
              Manage folders &amp; automation
            </button>
          </p>
          <div className="button-row">
            {paused ? (
              <button type="button" className="btn btn-primary" onClick={togglePause}>
                Resume
              </button>
            ) : (
              <>
                {waitingReview > 0 && (
                  <button type="button" className="btn btn-primary" onClick={() => go("review")}>
                    Review {count(waitingReview, "file")}
                  </button>
                )}
                <button
                  type="button"
                  className="btn"
                  title="Check watched folders using your current automation mode"
                  disabled={busy || status.watched.length === 0}
                  onClick={organizeWatched}
                >
                  {organizeLabel}
                </button>
                <button type="button" className="btn" onClick={togglePause}>
                  Pause
                </button>
              </>
            )}
          </div>
        </details>
        {lastSession && undoable > 0 && (
          <div className="undo-strip">
            <span>
              <b>{lastBatch || `${count(undoable, "file")} organized`}</b> · {lastSession.label} · {relativeTime(lastSession.startedAt)}
            </span>
            <button type="button" className="btn btn-small" onClick={undoLast}>
              Undo
            </button>
          </div>
        )}
      </section>

      {busy && (
        <div className="notice">
          <Spinner /> Checking files… Larger folders may take a little longer.
        </div>
      )}

      <DueBanner dates={dates} onReload={loadDates} />
      <NotificationPrompt />

      <section className="card">
        <div className="card-head">
          <h2>Recently moved</h2>
          <button type="button" className="btn btn-small" onClick={() => go("history")}>
            History
          </button>
        </div>
        {status.recent.length === 0 ? (
          <p className="faint">No files moved yet. Choose a folder to preview where its files could go.</p>
        ) : (
          status.recent.map((a) => <ActivityRow key={a.id} action={a} onUndo={(action) => void undoAction(action.id)} />)
        )}
      </section>

      {waiting.length > 0 && (
        <section className="card">
          <div className="card-head">
            <h2>Not moved</h2>
            <span className="faint">Left where they are, and why</span>
          </div>
          {waiting.map((item) => (
            <WaitingRow key={item.path} item={item} />
          ))}
        </section>
      )}

      <div className="home-grid">
        <WeekCard week={week} organizedTotal={status.organizedTotal} />
        <DatesCard loaded={dates} onOpen={() => go("bills")} />
        {status.pendingCleanup > 0 ? (
          <button type="button" className="card stat-card" onClick={() => go("cleanup")}>
            <span className="eyebrow">Cleanup</span>
            <b>{formatSize(status.reclaimableBytes)} to archive</b>
            <span className="faint">
              {status.pendingCleanup === 1
                ? `${status.pendingCleanup} duplicate or old file`
                : `${status.pendingCleanup.toLocaleString()} duplicates and old files`}{" "}
              you could set aside · nothing is deleted
            </span>
          </button>
        ) : (
          <button type="button" className="card stat-card" onClick={() => go("review")}>
            <span className="eyebrow">To do</span>
            <b>
              {waitingReview === 0
                ? "Nothing to review"
                : waitingReview === 1
                  ? `${waitingReview} file needs review`
                  : `${waitingReview} files need review`}
            </b>
            <span className="faint">
              <Check size={13} /> Nothing to clean up
            </span>
          </button>
        )}
      </div>

      <section className="card ask-box">
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void ask();
          }}
        >
          <input
            aria-label="Ask Vantoli"
            placeholder="Ask Vantoli to find, organize, or clean up your files…"
            maxLength={QUERY_MAX_CHARS}
            value={request}
            disabled={asking}
            onChange={(e) => setRequest(e.target.value)}
          />
          {asking ? (
            <Spinner />
          ) : (
            <button type="submit" className="btn btn-primary" disabled={!request.trim()}>
              Ask
            </button>
          )}
        </form>
        <div className="chips">
          {EXAMPLES.map((example) => (
            <button key={example} type="button" className="chip-btn" onClick={() => setRequest(example)}>
              {example}
            </button>
          ))}
        </div>
        <p className="faint small">Examples fill in the box. Press Ask to run your request; organizing requests may move files.</p>
      </section>

      <PatternCard />
      <NoticedNamesCard />
    </div>
  );
}

function WeekCard({ week, organizedTotal }: { week: WeekSummary | null; organizedTotal: number }) {
  const active = week && week.organized + week.setAside + week.images > 0;
  let lines: string[] = [];
  if (week && active) {
    lines = [
      week.setAside > 0 ? `${count(week.setAside, "old or duplicate file")} set aside` : "",
      week.images > 0 ? `${count(week.images, "image")} converted` : "",
    ].filter(Boolean);
  }
  return (
    <div className="card stat-card">
      <span className="eyebrow">This week</span>
      {active ? (
        <>
          <b>{count(week.organized, "file")} organized</b>
          {lines.length > 0 ? (
            <span className="faint">{lines.join(" · ")}</span>
          ) : (
            week.top.length > 0 && <span className="faint">Mostly {week.top.map(([name]) => name).join(", ")}</span>
          )}
        </>
      ) : (
        <>
          <b>{count(organizedTotal, "file")} organized so far</b>
          <span className="faint">Review recent moves below, or choose a folder to get started.</span>
        </>
      )}
    </div>
  );
}

// The dates card: the past week's dates and those ahead, and every overdue
// bill however late (the status counts it, so the card lists it). With
// overdue dates it shows those, else all.
export function datesCard(loaded: Deadline[]): { title: string; dates: Deadline[]; overdue: Deadline[]; shown: Deadline[] } {
  const dates = loaded.filter((d) => d.daysLeft >= -7 || deadlineUrgency(d) === "overdue");
  const overdue = dates.filter((d) => d.daysLeft < 0);
  const title = dates.length === 0 ? "No dates soon" : overdue.length > 0 ? "Overdue" : "Coming up";
  return { title, dates, overdue, shown: overdue.length > 0 ? overdue : dates };
}

function DatesCard({ loaded, onOpen }: { loaded: Deadline[]; onOpen: () => void }) {
  const { title, dates, overdue, shown } = datesCard(loaded);
  return (
    <button type="button" className="card stat-card" onClick={onOpen}>
      {dates.length === 0 ? (
        <>
          <span className="eyebrow">{title}</span>
          <span className="faint">Expiry, renewal and bill dates in your documents show up here.</span>
        </>
      ) : (
        <>
          <span className="eyebrow">{title}</span>
          {shown.slice(0, 3).map((d) =>
            d.daysLeft < 0 ? (
              <span key={d.id}>
                <b>{dateName(d)}</b> · {overdueShort(d)}
              </span>
            ) : (
              <span key={d.id}>{deadlineSentence(d)}</span>
            ),
          )}
          {shown.length > 3 && <span className="faint">+ {shown.length - 3} more</span>}
          {overdue.length > 0 && dates.length > overdue.length && (
            <span className="faint">{count(dates.length - overdue.length, "date")} coming up</span>
          )}
        </>
      )}
    </button>
  );
}

// The banner lists every date it counts: the first few at once, the rest a
// click away in place.
const DUE_ROWS_AT_ONCE = 3;

function DueBanner({ dates, onReload }: { dates: Deadline[]; onReload: () => void }) {
  const { go } = useNavigation();
  const { toast, toastError } = useToasts();
  const [all, setAll] = useState(false);
  const { overdue, rows, text: summary } = dueSummary(dates);
  if (!summary) return null;
  const markDone = async (d: Deadline) => {
    try {
      await api.dismissDate(d.id);
      onReload();
      toast({
        text: markedDoneText(d),
        report: false,
        action: {
          label: "Undo",
          run: () =>
            void api
              .restoreDate(d.id)
              .then(onReload)
              .catch(toastError),
        },
      });
    } catch (error) {
      toastError(error);
    }
  };
  return (
    <section className="card due-banner" role="region" aria-label="Bills and dates due">
      <div className="card-head">
        {overdue.length > 0 ? <AlertCircle size={18} className="red" /> : <CalendarClock size={18} className="amber" />}
        <b>{summary}</b>
        <button type="button" className="btn btn-small" title="Open Bills & renewals" onClick={() => go("bills")}>
          See all <ChevronRight size={13} />
        </button>
      </div>
      {(all ? rows : rows.slice(0, DUE_ROWS_AT_ONCE)).map((d) => (
        <DateRow key={d.id} deadline={d} onDone={markDone} onReload={onReload} />
      ))}
      {!all && rows.length > DUE_ROWS_AT_ONCE && (
        <button type="button" className="link" onClick={() => setAll(true)}>
          Show {rows.length - DUE_ROWS_AT_ONCE} more
        </button>
      )}
    </section>
  );
}

function NotificationPrompt() {
  const { toastError } = useToasts();
  const [notify, setNotify] = useState(false);
  const [state, setState] = useState<PermissionState | null>(null);
  const [dismissed, setDismissed] = useState(false);
  // Notifications are optional: a core without them counts as unavailable,
  // and the Notifications preferences say so.
  const ask = useCallback(() => {
    unlessMissing<PermissionState>(api.notificationPermission(), "unavailable")
      .then(setState)
      .catch(toastError);
  }, [toastError]);
  useEffect(() => {
    api
      .settings()
      .then((s) => setNotify(!!s.notifyMoves))
      .catch(toastError);
    ask();
  }, [ask, toastError]);
  useWindowFocus(ask);
  if (!notify || dismissed || (state !== "denied" && state !== "notAsked")) return null;
  return (
    <section className="card notice-card">
      <Bell size={18} />
      <div>
        <b>Turn on notifications</b>
        <p>
          {state === "denied"
            ? "They're off for Vantoli in Settings — switch “Allow notifications” on so you can see where files go and click to open their folder."
            : "Vantoli tells you where each file went — click a notification to open its folder."}
        </p>
      </div>
      <button type="button" className="btn btn-primary" onClick={() => api.enableNotifications().then(setState).catch(toastError)}>
        {state === "denied" ? "Open Settings" : "Turn on"}
      </button>
      <button type="button" className="icon-btn" title="Not now" aria-label="Not now" onClick={() => setDismissed(true)}>
        <X size={15} />
      </button>
    </section>
  );
}

function PatternCard() {
  const { version, refresh } = useStatus();
  const { toast, toastError } = useToasts();
  const [pattern, setPattern] = useState<Pattern | null>(null);
  useEffect(() => {
    api
      .patterns()
      .then((list) => setPattern(list[0] ?? null))
      .catch(toastError);
  }, [version, toastError]);
  if (!pattern) return null;
  const kind = patternKind(pattern.key);
  const label = destinationLabel(pattern.dest);
  const shownDest = label.split(/[\\/]/).join(" → ");
  const notAlways = async () => {
    try {
      await api.dismissPattern(pattern.key, pattern.dest);
      await refresh();
    } catch (error) {
      toastError(error);
    }
  };
  const use = async () => {
    try {
      await api.confirmDestination(pattern.key, pattern.dest);
      toast({ text: `Learned from ${count(pattern.approvals, "previous move")}: ${kind} will use ${label} in automatic modes.` });
      await refresh();
    } catch (error) {
      toastError(error);
    }
  };
  return (
    <section className="card pattern-card">
      <div className="card-head">
        <Lightbulb size={18} className="amber" />
        <b>Vantoli noticed a pattern</b>
      </div>
      <p>
        You usually move {kind} to {shownDest}
      </p>
      <p className="faint">
        You chose this folder for {count(pattern.approvals, "different file")}. Enable it for future matches in an automatic mode. Review
        everything still asks first.
      </p>
      {pattern.examples.length > 0 && <p className="faint small">Examples: {pattern.examples.join(", ")}</p>}
      <div className="button-row">
        <button type="button" className="btn" onClick={() => void notAlways()}>
          Not always
        </button>
        <button type="button" className="btn btn-primary" onClick={() => void use()}>
          Use this destination
        </button>
      </div>
    </section>
  );
}

function NoticedNamesCard() {
  const { version, refresh } = useStatus();
  const { toast, toastError } = useToasts();
  const [suggestions, setSuggestions] = useState<EntitySuggestion[]>([]);
  useEffect(() => {
    // Without the names feature in this core, the card stays away.
    unlessMissing(api.companySuggestions(), [])
      .then(setSuggestions)
      .catch(toastError);
  }, [version, toastError]);
  if (suggestions.length === 0) return null;
  const add = async (s: EntitySuggestion) => {
    const place = s.existing ? `your “${s.name}” folder` : `a new “${s.name}” folder`;
    try {
      const stats = await api.addCompany(s.name, s.kind === "person", s.existing ?? null, s.aliases ?? []);
      if (stats.autoApplied > 0) toast({ text: `Moved ${count(stats.autoApplied, "file")} into ${place}.` });
      else if (stats.review > 0) toast({ text: `${count(stats.review, "file")} for ${place} waiting in Review.` });
      else toast({ text: `Files about “${s.name}” will go into ${place} from now on.` });
      await refresh();
    } catch (error) {
      toastError(error);
    }
  };
  return (
    <section className="card">
      <div className="card-head">
        <b>People &amp; companies Vantoli noticed</b>
      </div>
      <p className="faint">Vantoli found files that appear to belong together. Create a folder to keep them organized.</p>
      {suggestions.slice(0, 4).map((s) => {
        const person = s.kind === "person";
        return (
          <div key={s.name} className="row">
            {person ? <User size={16} /> : <Building2 size={16} />}
            <div className="row-main">
              <b>{s.name}</b>
              <div className="faint small">
                {s.existing ? `${count(s.files, "related file")} found · ` : `${count(s.files, "file")} · `}
                {s.examples.join(", ")}
              </div>
            </div>
            {s.existing ? (
              <button type="button" className="btn btn-primary btn-small" title={tildeForm(s.existing)} onClick={() => void add(s)}>
                Move to {s.name}
              </button>
            ) : (
              <button type="button" className="btn btn-primary btn-small" onClick={() => void add(s)}>
                Create “{s.name}” folder
              </button>
            )}
            <button
              type="button"
              className="icon-btn"
              title={person ? "Not a person to keep a folder for" : "Not a company or project"}
              aria-label={person ? "Not a person to keep a folder for" : "Not a company or project"}
              onClick={() =>
                void api
                  .dismissCompany(s.name)
                  .then(() => refresh())
                  .catch(toastError)
              }
            >
              <X size={15} />
            </button>
          </div>
        );
      })}
    </section>
  );
}
