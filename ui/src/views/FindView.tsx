// Find files: every file Vantoli has seen, by name (also the name it had
// before Vantoli moved it), by the words inside it and by date phrases. The
// core reads the query; this view shows what it found and how it read it. An
// imported calendar lets a search stop at the start of a chosen meeting.
import { useEffect, useRef, useState } from "react";
import { AlertCircle, Eye, FolderOpen, History, Search } from "lucide-react";
import { api } from "../api/commands";
import { errorText } from "../api/invoke";
import { pickFile } from "../api/shell";
import type { CalendarEvent, CalendarImport, SearchHit } from "../api/types";
import { FileIcon } from "../components/FileIcon";
import { Chip, EmptyState, PageHead, Spinner } from "../components/ui";
import { formatDate, formatSize, parentPath, shortPath } from "../lib/format";
import {
  eventLabel,
  FIND_DELAY_MS,
  hitTag,
  importedText,
  isMovedNote,
  kindByName,
  readSearchResult,
  SHOW_IN_FILES,
  QUERY_MAX_CHARS,
} from "../lib/search";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";

const EXAMPLES = ["invoices from last month", "screenshots this week", "amazon", "pdfs from march", "proposal"];

// An answer, and the search it answers: one of an older text, status or
// retry counts as none, so the list says "Searching files…" at once.
interface Found {
  search: string;
  hits: SearchHit[];
  interpreted: string[];
  error: string | null;
}

export function FindView({ initialQuery = "" }: { initialQuery?: string }) {
  const { version, refresh } = useStatus();
  const { toast, toastError } = useToasts();
  const [query, setQuery] = useState(initialQuery);
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [eventId, setEventId] = useState("");
  const [importing, setImporting] = useState(false);
  const [calendarError, setCalendarError] = useState<string | null>(null);
  const [found, setFound] = useState<Found | null>(null);
  const [retry, setRetry] = useState(0);
  const box = useRef<HTMLInputElement>(null);
  const turn = useRef(0);

  useEffect(() => box.current?.focus(), []);

  useEffect(() => {
    let live = true;
    api.calendarEvents().then(
      (list) => {
        if (!live) return;
        setEvents(list ?? []);
        setCalendarError(null);
      },
      () => live && setCalendarError("Could not load calendar context. Reopen this screen to try again."),
    );
    return () => {
      live = false;
    };
  }, [version]);

  const importCalendar = async () => {
    setImporting(true);
    try {
      const path = await pickFile({ title: "Calendar export (.ics)", existing: true, extensions: ["ics"] });
      if (!path) return;
      const result: CalendarImport = await api.importCalendar(path);
      toast({ text: importedText(result) });
      void refresh();
    } catch (error) {
      toastError(error);
    } finally {
      setImporting(false);
    }
  };
  const clearCalendar = async () => {
    // The search lets go of the meeting before it is gone: a search started
    // while the events are cleared would name one that no longer exists.
    setEventId("");
    try {
      await api.clearCalendar();
      void refresh();
    } catch (error) {
      toastError(error);
    }
  };

  // Reruns on a new status too, so files recorded or moved meanwhile show up.
  // Only the text present after the pause is searched, and an answer that a
  // newer search overtook is dropped.
  const search = `${version}:${retry}:${eventId}:${query}`;
  useEffect(() => {
    const mine = ++turn.current;
    const timer = window.setTimeout(() => {
      const settle = (answer: Omit<Found, "search">) => {
        if (mine === turn.current) setFound({ search, ...answer });
      };
      (eventId ? api.searchBeforeEvent(query, eventId) : api.search(query)).then(
        (answer) => settle({ ...readSearchResult(answer), error: null }),
        (failure: unknown) => settle({ hits: [], interpreted: [], error: errorText(failure) }),
      );
    }, FIND_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [query, eventId, search]);

  const current = found?.search === search ? found : null;
  const error = current?.error ?? null;
  const trimmed = query.trim();
  const interpreted = current?.interpreted ?? [];

  return (
    <div className="find">
      <PageHead
        title="Find"
        subtitle="Find any file Vantoli has seen — by name, what's written inside, who it's from or when. Even files it moved: search their old name."
      />
      <div className="find-box">
        <Search size={16} className="faint" aria-hidden />
        <input
          ref={box}
          type="search"
          aria-label="Search files"
          placeholder="Search by name — even the name it had in Downloads — or “invoices from last week”"
          spellCheck={false}
          maxLength={QUERY_MAX_CHARS}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
      </div>

      <details className="collapsible find-calendar" data-testid="find-calendar">
        <summary>Optional: find files from before a meeting</summary>
        <p className="faint">
          Import a local .ics export from Google Calendar, Outlook, or another calendar. Only event titles and start
          times are saved here. Nothing is uploaded; this is an imported snapshot, not live sync.
        </p>
        <p className="faint">
          Supports one-time events in UTC, local time, or all-day dates. Recurring events and named time zones are
          skipped. Re-import to update events, or clear old imports first if meetings were cancelled.
        </p>
        <div className="row-line">
          <button type="button" className="btn btn-small" disabled={importing} onClick={importCalendar}>
            {importing ? "Importing…" : "Import calendar (.ics)"}
          </button>
          <button type="button" className="btn btn-small" disabled={importing} onClick={clearCalendar}>
            Clear imported events
          </button>
        </div>
        {calendarError && (
          <div className="find-error" role="alert">
            <AlertCircle size={16} className="red" aria-hidden />
            <span>{calendarError}</span>
          </div>
        )}
        <label className="row-line">
          <span>Files modified before</span>
          <select aria-label="Files modified before" value={eventId} onChange={(e) => setEventId(e.target.value)}>
            <option value="">Any time</option>
            {events.map((event) => (
              <option key={event.id} value={event.id}>
                {eventLabel(event)}
              </option>
            ))}
          </select>
        </label>
        <p className="faint small">
          Shows the 100 latest imported meetings. Search by full meeting title, such as “pdfs before Design review”,
          for other dates. This uses file modification time, which may differ from when a file was downloaded.
        </p>
      </details>

      <div className="chips find-reading" data-testid="find-reading">
        {interpreted.length > 0 ? (
          <>
            <span className="faint small">Looking for</span>
            {interpreted.map((line) => (
              <span key={line} className="tag">
                {line}
              </span>
            ))}
          </>
        ) : (
          <>
            <span className="faint small">Try</span>
            {EXAMPLES.map((example) => (
              <button key={example} type="button" className="chip-btn" onClick={() => setQuery(example)}>
                {example}
              </button>
            ))}
          </>
        )}
      </div>

      <section className="card find-results">
        {error ? (
          <div className="find-error" role="alert">
            <AlertCircle size={16} className="red" aria-hidden />
            <span>{error}</span>
            <button type="button" className="btn btn-small" onClick={() => setRetry((n) => n + 1)}>
              Try again
            </button>
          </div>
        ) : current === null ? (
          <div className="find-searching">
            <Spinner /> Searching files…
          </div>
        ) : current.hits.length === 0 ? (
          <EmptyState icon={<Search size={22} />} title={trimmed ? "No matches" : "Nothing indexed yet"}>
            Vantoli searches files it has seen in your watched folders and everything it has organized.
          </EmptyState>
        ) : (
          <>
            {!trimmed && <h2 className="find-heading">Recently seen</h2>}
            <div role="list" aria-label="Files found">
              {current.hits.map((hit) => (
                <HitRow key={hit.path} hit={hit} />
              ))}
            </div>
          </>
        )}
      </section>
    </div>
  );
}

function HitRow({ hit }: { hit: SearchHit }) {
  const { toastError } = useToasts();
  const preview = () => void api.preview([hit.path]).catch(toastError);
  const open = () => void api.open(hit.path).catch(toastError);
  const reveal = () => void api.reveal(hit.path).catch(toastError);
  const tag = hitTag(hit);
  const moved = isMovedNote(hit.snippet);
  return (
    <div className="row find-hit" role="listitem" data-testid="find-hit" onDoubleClick={open}>
      <FileIcon kind={hit.kind || kindByName(hit.name)} size={30} />
      <div className="row-main">
        <div className="row-line">
          <button type="button" className="link name" title="Preview this file" onClick={preview}>
            {hit.name}
          </button>
          {hit.category && <Chip>{hit.category}</Chip>}
          {tag && <span className="tag">{tag}</span>}
        </div>
        <div className="where" title={parentPath(hit.path)}>
          {shortPath(parentPath(hit.path), 4)} · {formatDate(hit.modified)} · {formatSize(hit.size)}
        </div>
        {hit.snippet && (
          <div className={`find-snippet${moved ? " moved" : ""}`} title={hit.snippet} data-testid="find-snippet">
            {moved && <History size={13} aria-hidden />}
            <span>{hit.snippet}</span>
          </div>
        )}
      </div>
      {/* A double click on a button is two clicks on it, not an open of the row. */}
      <div className="row-side" onDoubleClick={(e) => e.stopPropagation()}>
        <button type="button" className="icon-btn" title="Preview" aria-label="Preview" onClick={preview}>
          <Eye size={15} />
        </button>
        <button type="button" className="btn btn-small" onClick={open}>
          Open
        </button>
        <button type="button" className="icon-btn" title={SHOW_IN_FILES} aria-label={SHOW_IN_FILES} onClick={reveal}>
          <FolderOpen size={15} />
        </button>
      </div>
    </div>
  );
}
