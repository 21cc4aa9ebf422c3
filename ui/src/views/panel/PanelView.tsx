// The tray panel: a small card by the tray icon with a quick file search,
// what needs the user, files left where they are, the last moves with undo,
// and the buttons to tidy up, pause, open the main window and quit. The page
// stays loaded while the tray hides and shows its window, so it reloads on
// "vantoli://panel" and tells the window its height whenever the card changes.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import {
  AlertTriangle,
  CalendarClock,
  Copy,
  ExternalLink,
  FolderOpen,
  Inbox,
  Pause,
  Play,
  Power,
  Search,
  Undo2,
  X,
} from "lucide-react";
import { api } from "../../api/commands";
import { useCoreEvent } from "../../api/hooks";
import { errorText, unlessMissing } from "../../api/invoke";
import type { Action, Deadline, LifeAdmin, SearchHit, Status, WaitingItem } from "../../api/types";
import { FileIcon } from "../../components/FileIcon";
import { Logo, Spinner } from "../../components/ui";
import { baseName, count, nowSeconds, parentPath, relativeTime, tildeForm } from "../../lib/format";
import { leftAloneText } from "../../lib/messages";
import { deadlineSentence, deadlineUrgency, urgentDates, whyLeft } from "../../lib/texts";
import { kindByName, SHOW_IN_FILES } from "../../lib/search";
import { listedHits, moveSelection, SEARCH_DELAY_MS, tidyNote, whereItIs } from "./panelLogic";
import "./panel.css";

interface Note {
  text: string;
  error?: boolean;
}

function where(path: string): string {
  return whereItIs(tildeForm(parentPath(path)));
}

// The window's own calls (hide, resize, raise the main window) fail only when
// the desktop shell that draws the panel is gone, and then no one sees a note.
function quietly(call: Promise<unknown>) {
  call.catch(() => undefined);
}

function openMain(view: string | null) {
  quietly(api.panelOpenMain(view));
}

// The window height the card asks for: its own, plus what its lists hide
// behind their scroll bar, plus the 8 px margin above and below.
function panelHeight(card: HTMLElement, lists: HTMLElement): number {
  const hidden = Math.max(0, lists.scrollHeight - lists.clientHeight);
  return Math.ceil(card.getBoundingClientRect().height + hidden) + 16;
}

export function PanelView() {
  const card = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const [status, setStatus] = useState<Status | null>(null);
  const [dates, setDates] = useState<Deadline[]>([]);
  const [waiting, setWaiting] = useState<WaitingItem[]>([]);
  const [text, setText] = useState("");
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const [selected, setSelected] = useState(0);
  const [searching, setSearching] = useState(false);
  const [note, setNote] = useState<Note | null>(null);
  const [busy, setBusy] = useState(false);
  const [quitOpen, setQuitOpen] = useState(false);
  const searchTurn = useRef(0);

  const failed = useCallback((error: unknown) => setNote({ text: errorText(error), error: true }), []);

  // A failed load is told in the note; the status stays as it was and the
  // lists are empty.
  const load = useCallback(() => {
    api.status().then(setStatus, failed);
    unlessMissing<LifeAdmin | null>(api.lifeAdmin(), null).then(
      (answer) => setDates(urgentDates(answer?.dates ?? [])),
      (error: unknown) => {
        setDates([]);
        failed(error);
      },
    );
    api.waiting().then(
      (items) => setWaiting(items ?? []),
      (error: unknown) => {
        setWaiting([]);
        failed(error);
      },
    );
  }, [failed]);

  useEffect(load, [load]);
  useCoreEvent("vantoli://updated", load);
  useCoreEvent("vantoli://panel", (payload) => {
    load();
    setNote(null);
    setQuitOpen(false);
    if ((payload as { focus?: boolean } | null)?.focus) setTimeout(() => searchBox.current?.focus(), 30);
  });

  // The card never grows past the window (its lists scroll inside it), so
  // it asks for its height with nothing scrolled away.
  useEffect(() => {
    const element = card.current;
    const lists = scroller.current;
    if (!element || !lists) return;
    const report = () => quietly(api.panelResize(panelHeight(element, lists)));
    report();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(report);
    observer.observe(element);
    if (content.current) observer.observe(content.current);
    return () => observer.disconnect();
  }, []);

  // Only the text present 140 ms after the last keystroke is searched; an
  // answer that a newer search overtook is dropped.
  const searchTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(searchTimer.current), []);
  const changeText = (value: string) => {
    setText(value);
    clearTimeout(searchTimer.current);
    const turn = ++searchTurn.current;
    if (!value.trim()) {
      setHits(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    const settle = (found: SearchHit[]) => {
      if (turn !== searchTurn.current) return;
      setHits(found);
      setSelected(0);
      setSearching(false);
    };
    searchTimer.current = setTimeout(() => {
      api.search(value).then(
        (answer) => settle(listedHits(answer)),
        (error: unknown) => {
          if (turn !== searchTurn.current) return;
          setHits(null);
          setSearching(false);
          failed(error);
        },
      );
    }, SEARCH_DELAY_MS);
  };

  const withNote = async (action: () => Promise<string | null>) => {
    setBusy(true);
    setNote(null);
    try {
      const answer = await action();
      if (answer) setNote({ text: answer });
      load();
    } catch (error) {
      setNote({ text: errorText(error), error: true });
    } finally {
      setBusy(false);
    }
  };

  // The panel hides once the file is shown; when it can't be, the panel stays
  // with the reason.
  const thenHide = (call: Promise<unknown>) => void call.then(() => quietly(api.panelHide()), failed);
  const openHit = (hit: SearchHit, reveal: boolean) => thenHide(reveal ? api.reveal(hit.path) : api.open(hit.path));
  const revealThenHide = (path: string) => thenHide(api.reveal(path));

  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      if (text) changeText("");
      else quietly(api.panelHide());
      return;
    }
    if (!hits || hits.length === 0) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      setSelected((current) => moveSelection(current, event.key as "ArrowDown" | "ArrowUp", hits.length));
    } else if (event.key === "Enter") {
      event.preventDefault();
      const hit = hits[Math.min(selected, hits.length - 1)];
      if (hit) openHit(hit, event.ctrlKey || event.metaKey);
    }
  };

  const undo = (action: Action) =>
    withNote(async () => {
      const result = await api.undoAction(action.id);
      if (result && result.restored === 0 && result.failed.length > 0) throw result.failed[0].reason;
      return `“${baseName(action.dst)}” is back where it was.`;
    });

  const tidy = () =>
    withNote(async () => {
      const stats = await api.scan(true);
      return tidyNote(stats) + leftAloneText(stats.skipped);
    });

  const paused = status?.paused ?? false;
  const watchedCount = status?.watched.length ?? 0;
  const recent = (status?.recent ?? []).filter((a) => a.revertedAt == null).slice(0, 4);
  const pendingReview = status?.pendingReview ?? 0;
  const showResults = hits !== null && text.trim() !== "";

  return (
    <div className="panel-card" ref={card} data-testid="panel">
      <header className="panel-head">
        <Logo size={20} />
        <b>Vantoli</b>
        {status && (
          <span className="panel-pill" data-testid="panel-state">
            <span className={`dot ${paused ? "dot-amber" : "dot-green"}`} />
            {paused ? "Paused" : `Watching ${count(watchedCount, "folder")}`}
          </span>
        )}
        <span className="toolbar-gap" />
        <button
          type="button"
          className="icon-btn"
          title="Open Vantoli"
          aria-label="Open Vantoli"
          onClick={() => openMain(null)}
        >
          <ExternalLink size={15} />
        </button>
      </header>

      <div className="panel-search">
        <Search size={15} aria-hidden />
        <input
          ref={searchBox}
          value={text}
          onChange={(event) => changeText(event.target.value)}
          onKeyDown={onSearchKey}
          placeholder="Find a file — name or words inside"
          aria-label="Find a file"
          spellCheck={false}
          role="combobox"
          aria-expanded={showResults}
          aria-controls="panel-results"
        />
        {searching ? (
          <Spinner size={14} label="Searching" />
        ) : text ? (
          <button type="button" className="icon-btn" title="Clear" aria-label="Clear" onClick={() => changeText("")}>
            <X size={14} />
          </button>
        ) : null}
      </div>

      <div className="panel-scroll" ref={scroller}>
        <div ref={content}>
          {showResults ? (
            <div className="panel-section">
              <div role="listbox" id="panel-results" aria-label="Files found" className="panel-hits">
                {hits.length === 0 ? (
                  <p className="panel-empty">No files match “{text.trim()}”.</p>
                ) : (
                  hits.map((hit, index) => (
                    <div
                      key={hit.path}
                      role="option"
                      aria-selected={index === selected}
                      className={`panel-row panel-hit${index === selected ? " selected" : ""}`}
                      onMouseEnter={() => setSelected(index)}
                      onDoubleClick={() => openHit(hit, false)}
                    >
                      <FileIcon kind={hit.kind || kindByName(hit.name)} size={26} />
                      <div className="panel-row-main">
                        <div className="panel-row-name">{hit.name}</div>
                        <div className="panel-row-sub">
                          {where(hit.path)}
                          {hit.snippet ? ` · ${hit.snippet}` : ""}
                        </div>
                      </div>
                      {index === selected && (
                        <span className="panel-row-buttons">
                          <IconButton label="Open (Enter)" onClick={() => openHit(hit, false)}>
                            <ExternalLink size={14} />
                          </IconButton>
                          <IconButton label={`${SHOW_IN_FILES} (Ctrl+Enter)`} onClick={() => openHit(hit, true)}>
                            <FolderOpen size={14} />
                          </IconButton>
                        </span>
                      )}
                    </div>
                  ))
                )}
              </div>
              <button type="button" className="panel-link" onClick={() => openMain("search")}>
                All results in Vantoli
              </button>
            </div>
          ) : (
            <>
              {(pendingReview > 0 || dates.length > 0) && (
                <Section title="Needs you">
                  {pendingReview > 0 && (
                    <button type="button" className="panel-row panel-button-row" onClick={() => openMain("review")}>
                      <span className="panel-date-badge review">
                        <Inbox size={14} />
                      </span>
                      <span className="panel-row-name">{count(pendingReview, "file")} to review</span>
                    </button>
                  )}
                  {dates.slice(0, 2).map((date) => {
                    const urgency = deadlineUrgency(date);
                    return (
                      <button
                        key={date.id}
                        type="button"
                        className="panel-row panel-button-row"
                        onClick={() => openMain("bills")}
                      >
                        <span className={`panel-date-badge ${urgency ?? ""}`}>
                          {urgency === "overdue" ? <AlertTriangle size={14} /> : <CalendarClock size={14} />}
                        </span>
                        <span className="panel-row-name">
                          {deadlineSentence(date)}
                          {date.amount ? (
                            <>
                              {" "}
                              <b>{date.amount}</b>
                            </>
                          ) : null}
                        </span>
                      </button>
                    );
                  })}
                </Section>
              )}

              {waiting.length > 0 && (
                <Section title="Not moved">
                  {waiting.slice(0, 3).map((item) => {
                    const why = whyLeft(item, nowSeconds());
                    return (
                      <div key={item.path} className="panel-row" data-testid="panel-waiting">
                        <FileIcon kind={kindByName(item.name)} size={26} />
                        <div className="panel-row-main">
                          <div className="panel-row-name">{item.name}</div>
                          <div className="panel-row-sub panel-two-lines" title={why}>
                            {why}
                          </div>
                        </div>
                        <span className="panel-row-buttons">
                          {item.other && (
                            <IconButton
                              label="Show the copy you already have"
                              onClick={() => revealThenHide(item.other!)}
                            >
                              <Copy size={14} />
                            </IconButton>
                          )}
                          <IconButton label={SHOW_IN_FILES} onClick={() => revealThenHide(item.path)}>
                            <FolderOpen size={14} />
                          </IconButton>
                        </span>
                      </div>
                    );
                  })}
                  {waiting.length > 3 && (
                    <button type="button" className="panel-link" onClick={() => openMain("home")}>
                      {(waiting.length - 3).toLocaleString()} more in Vantoli
                    </button>
                  )}
                </Section>
              )}

              <Section title="Recently moved">
                {recent.length === 0 ? (
                  <p className="panel-empty">
                    Nothing moved yet. New files in your folders are organized as they arrive.
                  </p>
                ) : (
                  recent.map((action) => (
                    <div key={action.id} className="panel-row" data-testid="panel-recent">
                      <FileIcon kind={kindByName(action.dst)} size={26} />
                      <div className="panel-row-main">
                        <div className="panel-row-name">{baseName(action.dst)}</div>
                        <div className="panel-row-sub">
                          → {where(action.dst)} · {relativeTime(action.at)}
                        </div>
                      </div>
                      <span className="panel-row-buttons">
                        <IconButton label={SHOW_IN_FILES} onClick={() => void api.reveal(action.dst).catch(failed)}>
                          <FolderOpen size={14} />
                        </IconButton>
                        <IconButton label="Undo this move" disabled={busy} onClick={() => void undo(action)}>
                          <Undo2 size={14} />
                        </IconButton>
                      </span>
                    </div>
                  ))
                )}
              </Section>
            </>
          )}

        </div>
      </div>

      {note && (
        <p className={`panel-note${note.error ? " error" : ""}`} role="status">
          {note.text}
        </p>
      )}

      {quitOpen ? (
        <QuitConfirmation
          paused={paused}
          cancelButton={cancelButton}
          onCancel={() => setQuitOpen(false)}
          onPause={() => {
            setQuitOpen(false);
            void withNote(async () => {
              await api.setPaused(true);
              return "Paused. Vantoli stays in the top bar; press Resume to carry on.";
            });
          }}
          onQuit={() => quietly(api.quitApp())}
        />
      ) : (
        <footer className="panel-foot">
          <button
            type="button"
            className="btn btn-primary btn-small"
            disabled={busy || watchedCount === 0 || paused}
            onClick={() => void tidy()}
          >
            {busy && <Spinner size={12} />}
            Tidy up now
          </button>
          <button
            type="button"
            className="btn btn-small"
            disabled={!status}
            onClick={() =>
              void withNote(async () => {
                await api.setPaused(!paused);
                return null;
              })
            }
          >
            {paused ? <Play size={13} /> : <Pause size={13} />}
            {paused ? "Resume" : "Pause"}
          </button>
          <span className="toolbar-gap" />
          <button type="button" className="btn btn-small" onClick={() => openMain(null)}>
            Open Vantoli
          </button>
          <IconButton
            label="Quit Vantoli"
            title="Quit Vantoli (stops watching your folders)"
            onClick={() => setQuitOpen(true)}
          >
            <Power size={14} />
          </IconButton>
        </footer>
      )}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="panel-section" aria-label={title}>
      <h3 className="panel-section-title">{title}</h3>
      {children}
    </section>
  );
}

function IconButton({
  label,
  title,
  disabled,
  onClick,
  children,
}: {
  label: string;
  title?: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="icon-btn"
      title={title ?? label}
      aria-label={label}
      disabled={disabled}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

function QuitConfirmation({
  paused,
  cancelButton,
  onCancel,
  onPause,
  onQuit,
}: {
  paused: boolean;
  cancelButton: React.RefObject<HTMLButtonElement | null>;
  onCancel: () => void;
  onPause: () => void;
  onQuit: () => void;
}) {
  useEffect(() => cancelButton.current?.focus(), [cancelButton]);
  return (
    <div
      className="panel-quit"
      role="alertdialog"
      aria-label="Quit Vantoli?"
      onKeyDown={(event) => {
        // Closes the confirmation only; the search box never hears it.
        if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          onCancel();
        }
      }}
    >
      <p>
        <b>Quit Vantoli?</b>{" "}
        {paused
          ? "Reminders about bills and renewals won't come until you open it again."
          : "New files won't be filed, and reminders won't come, until you open it again. Files that arrive meanwhile are filed when it starts."}
      </p>
      <div className="panel-quit-buttons">
        <button type="button" className="btn btn-small" ref={cancelButton} onClick={onCancel}>
          Cancel
        </button>
        {!paused && (
          <button type="button" className="btn btn-small" onClick={onPause}>
            Pause instead
          </button>
        )}
        <button type="button" className="btn btn-small btn-danger" onClick={onQuit}>
          Quit
        </button>
      </div>
    </div>
  );
}
