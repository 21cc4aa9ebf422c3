// Bills & renewals: every bill, renewal, expiry date and warranty Vantoli found
// in the user's documents, with tiles for what is overdue and coming up,
// filters by kind, time and words, and marking paid or done (with undo).
import { useCallback, useEffect, useMemo, useState } from "react";
import { CalendarClock } from "lucide-react";
import { api } from "../api/commands";
import { unlessMissing } from "../api/invoke";
import type { Deadline, LifeAdmin } from "../api/types";
import { DateRow } from "../components/rows";
import { EmptyState, PageHead, Segmented, Spinner } from "../components/ui";
import {
  billTiles,
  emptyTitle,
  filterDates,
  groupCountText,
  kindCounts,
  KINDS,
  latestFirst,
  ofKind,
  timeFor,
  upcomingGroups,
  type Focus,
  type KindFilter,
  type TimeFilter,
} from "../lib/bills";
import { dateName, markedDoneText } from "../lib/texts";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";

export interface Highlight {
  id: unknown;
  at: number;
}

const FOCUS_TEXT = { overdue: "overdue", week: "this week's", month: "the next 30 days'" };
const FLASH_MS = 2400;

export function BillsView({ highlight }: { highlight?: Highlight | null }) {
  const { version } = useStatus();
  const { toast, toastError } = useToasts();
  const [dates, setDates] = useState<Deadline[] | null>(null);
  const [readingLeft, setReadingLeft] = useState(0);
  const [kind, setKind] = useState<KindFilter>("all");
  const [time, setTime] = useState<TimeFilter>("upcoming");
  const [focus, setFocus] = useState<Focus>(null);
  const [search, setSearch] = useState("");
  const [reloads, setReloads] = useState(0);
  const [flashing, setFlashing] = useState<number | null>(null);
  const reload = useCallback(() => setReloads((n) => n + 1), []);

  useEffect(() => {
    let live = true;
    // A failed load shows the error; the list is empty and the count of
    // documents still to read stays as it was.
    unlessMissing<LifeAdmin | null>(api.lifeAdmin(), null).then(
      (answer) => live && setReadingLeft(answer?.readingLeft ?? 0),
      (error: unknown) => live && toastError(error),
    );
    api.datedDocuments().then(
      (list) => live && setDates(list ?? []),
      (error: unknown) => {
        if (!live) return;
        setDates([]);
        toastError(error);
      },
    );
    return () => {
      live = false;
    };
  }, [version, reloads, toastError]);

  // A date opened from a notification: filters that show it (adjusted during
  // render, once per highlight), then its row scrolled to the middle and
  // flashing for a moment.
  const [shownHighlight, setShownHighlight] = useState<number | null>(null);
  const target = highlight && dates ? dates.find((d) => d.id === highlight.id) : undefined;
  if (highlight && target && shownHighlight !== highlight.at) {
    setShownHighlight(highlight.at);
    setKind("all");
    setFocus(null);
    setSearch("");
    setTime(timeFor(target));
  }
  const targetId = target?.id;
  useEffect(() => {
    if (targetId === undefined || shownHighlight === null) return;
    const scroll = window.setTimeout(() => {
      document
        .querySelector(`[data-deadline-id="${targetId}"]`)
        ?.scrollIntoView({ behavior: "smooth", block: "center" });
      setFlashing(targetId);
    }, 120);
    const stop = window.setTimeout(() => setFlashing(null), 120 + FLASH_MS);
    return () => {
      window.clearTimeout(scroll);
      window.clearTimeout(stop);
    };
  }, [targetId, shownHighlight]);

  const filtered = useMemo(() => filterDates(dates ?? [], { time, focus, search }), [dates, time, focus, search]);
  const counts = kindCounts(filtered);
  const shown = ofKind(filtered, kind);
  const tiles = billTiles(dates ?? [], readingLeft);

  const restore = async (d: Deadline, quiet: boolean) => {
    try {
      await api.restoreDate(d.id);
      reload();
      if (!quiet) toast({ text: `Reminders for ${dateName(d)} are back on.`, report: false });
    } catch (error) {
      toastError(error);
    }
  };
  const markDone = async (d: Deadline) => {
    try {
      await api.dismissDate(d.id);
      reload();
      toast({
        text: markedDoneText(d),
        report: false,
        action: { label: "Undo", run: () => void restore(d, true) },
      });
    } catch (error) {
      toastError(error);
    }
  };

  const pressTile = (id: string) => {
    if (id === "tracked") {
      setFocus(null);
      setTime("upcoming");
      setKind("all");
      return;
    }
    setTime("upcoming");
    setFocus((current) => (current === id ? null : (id as Focus)));
  };
  const chooseTime = (next: TimeFilter) => {
    setTime(next);
    setFocus(null);
  };

  const row = (d: Deadline) => (
    <div key={d.id} className={flashing === d.id ? "flash" : undefined}>
      <DateRow deadline={d} onDone={markDone} onUndo={(x) => void restore(x, false)} onReload={reload} />
    </div>
  );
  const kindEntry = KINDS.find((k) => k.id === kind) ?? KINDS[0];

  return (
    <div className="bills">
      <PageHead
        title="Bills & renewals"
        subtitle="Every bill, renewal, expiry date and warranty Vantoli found in your documents. You're reminded 30 days, 7 days and 1 day before."
      />
      <div className="tiles" data-testid="bill-tiles">
        {tiles.map((tile) => (
          <button
            key={tile.id}
            type="button"
            className="tile"
            aria-pressed={tile.id !== "tracked" && focus === tile.id}
            onClick={() => pressTile(tile.id)}
          >
            <span className="tile-label">{tile.label}</span>
            <b className="tile-count">{tile.count}</b>
            <span className="tile-line faint">{tile.line}</span>
          </button>
        ))}
      </div>
      <div className="toolbar">
        <Segmented
          label="Kind"
          options={KINDS.map((k) => ({ value: k.id, label: `${k.label} ${counts[k.id]}` }))}
          value={kind}
          onChange={setKind}
        />
        <Segmented
          label="Which dates"
          options={[
            { value: "upcoming" as TimeFilter, label: "Upcoming" },
            { value: "older" as TimeFilter, label: "Older" },
            { value: "done" as TimeFilter, label: "Paid & done" },
          ]}
          value={time}
          onChange={chooseTime}
        />
        <span className="toolbar-gap" />
        <input
          type="search"
          className="input"
          placeholder="Search bills…"
          aria-label="Search bills"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {search && (
          <button type="button" className="btn btn-small" onClick={() => setSearch("")}>
            Clear
          </button>
        )}
      </div>
      {focus && time === "upcoming" && (
        <div className="focus-note">
          Showing {FOCUS_TEXT[focus]} dates.{" "}
          <button type="button" className="link" onClick={() => setFocus(null)}>
            Show all
          </button>
        </div>
      )}
      <section className="card" data-testid="bill-list">
        {dates === null ? (
          <Spinner label="Loading dates" />
        ) : shown.length === 0 ? (
          <EmptyState icon={<CalendarClock size={22} />} title={emptyTitle(time, search)}>
            {search.trim()
              ? "Try another word, or clear the search."
              : dates.length === 0
                ? `${kindEntry.empty} show up here as soon as Vantoli reads them — from new files and the documents you already have.`
                : "Change the filters above to see the rest."}
          </EmptyState>
        ) : time === "upcoming" ? (
          upcomingGroups(shown).map((group) => (
            <div key={group.title} className="date-group" data-testid="date-group">
              <h3 className={group.title === "Overdue" ? "red" : undefined}>
                {group.title} <span className="faint">{groupCountText(group.dates)}</span>
              </h3>
              {group.dates.map(row)}
            </div>
          ))
        ) : (
          latestFirst(shown).map(row)
        )}
      </section>
    </div>
  );
}
