// Step 3: the first pass over the chosen folders as a preview (nothing moves),
// the files the first tidy-up would move, and the end of setup.
import { useEffect, useMemo, useRef, useState } from "react";
import { api } from "../../api/commands";
import type { ApplyResult, PassStats, Proposal } from "../../api/types";
import { BeforeAfter } from "../../components/BeforeAfter";
import { ProposalList } from "../../components/ProposalRow";
import { Segmented, Spinner } from "../../components/ui";
import { WorkProgress } from "../../components/WorkProgress";
import { count, formatSize } from "../../lib/format";
import { afterLeaves, beforeLeaves } from "../../lib/tree";
import { useToasts } from "../../state/toasts";
import { cleanupSentence, firstTicks, NO_TICKS, ONBOARDING_MODES, toggledTick, type SetupChoices } from "./choices";

interface Preview {
  stats: PassStats;
  proposals: Proposal[];
  autoCleanup: boolean;
}

interface Props {
  choices: SetupChoices;
  onBack: () => void;
  // Setup is complete; `tidied` is the first tidy-up, when one ran.
  onSetUp: (tidied: ApplyResult | null) => void;
}

export function PreviewStep({ choices, onBack, onSetUp }: Props) {
  const { toastError } = useToasts();
  const [preview, setPreview] = useState<Preview | null>(null);
  const [ticks, setTicks] = useState(NO_TICKS);
  const [busy, setBusy] = useState(false);
  const [layout, setLayout] = useState<"tree" | "list">("tree");
  const started = useRef(false);

  useEffect(() => {
    // Once per visit of the step, also under React's doubled effects in development.
    if (started.current) return;
    started.current = true;
    (async () => {
      const settings = await api.settings();
      await api.saveSettings({ ...settings, dateLayout: choices.layout });
      const stats = await api.scan(false, choices.chosen);
      const proposals = await api.proposals("all");
      setPreview({ stats, proposals, autoCleanup: settings.autoCleanup });
      setTicks(firstTicks(proposals));
    })().catch((error) => {
      toastError(error);
      onBack();
    });
  }, [choices, onBack, toastError]);

  const finish = async (apply: boolean) => {
    setBusy(true);
    try {
      // Set aside and tidy up before automation is on: the watcher's first
      // pass after onboarding would otherwise move the ticked files itself
      // (outside the first tidy-up and its undo) or the unticked ones.
      const keep = [...ticks.unticked].filter((id) => !ticks.selected.has(id));
      if (keep.length > 0) await api.ignore(keep);
      const tidied = apply && ticks.selected.size > 0 ? await api.approve([...ticks.selected], "First tidy-up") : null;
      await api.completeOnboarding(choices.chosen, choices.mode);
      // Starting at log-in is a nicety: its failure is shown, and onboarding goes on.
      await api
        .setAutostart(choices.autostart)
        .catch((error) => toastError(error, "Vantoli couldn't be set to start when you log in."));
      onSetUp(tidied);
    } catch (error) {
      toastError(error);
    } finally {
      setBusy(false);
    }
  };

  const proposals = useMemo(() => preview?.proposals ?? [], [preview]);
  const organize = useMemo(() => proposals.filter((p) => p.kind === "organize"), [proposals]);
  const chosenProposals = useMemo(() => proposals.filter((p) => ticks.selected.has(p.id)), [proposals, ticks]);
  const others = proposals.length - organize.length;
  const modeText = ONBOARDING_MODES.find((m) => m.id === choices.mode)?.text ?? "";
  const stats = preview?.stats;

  return (
    <section>
      <h1>{stats ? "Here's what Vantoli would do" : "Looking through your files…"}</h1>
      <p className="lead">
        {stats
          ? `Nothing has changed yet. Scanned ${count(stats.scanned, "item")}; ${stats.untouched} left exactly where they are.`
          : "Reading names and dates locally. No files are being moved."}
      </p>
      {!preview || !stats ? (
        <div className="card spinner-card">
          <Spinner size={22} />
          <WorkProgress />
        </div>
      ) : (
        <>
          <div className="figures">
            <div className="figure">
              <span className="figure-label">Can be organized</span>
              <b data-testid="figure-organize">{organize.length}</b>
            </div>
            <div className="figure">
              <span className="figure-label">Duplicates</span>
              <b>{stats.duplicates}</b>
            </div>
            <div className="figure">
              <span className="figure-label">Size to archive</span>
              <b>{formatSize(stats.reclaimableBytes)}</b>
            </div>
          </div>
          {stats.byCategory.length > 0 && <CategoryBars rows={stats.byCategory.slice(0, 7)} />}
          {proposals.length > 0 && (
            <>
              <Segmented
                label="Preview layout"
                value={layout}
                onChange={setLayout}
                options={[
                  { value: "tree", label: "Before & after" },
                  ...(organize.length > 0 ? [{ value: "list" as const, label: "Choose files" }] : []),
                ]}
              />
              {layout === "tree" || organize.length === 0 ? (
                <BeforeAfter
                  before={beforeLeaves(chosenProposals)}
                  after={afterLeaves(chosenProposals)}
                  afterSub="for the files you've selected"
                />
              ) : (
                <div className="card scroll-card">
                  <p className="small">Uncheck anything you'd rather keep where it is. Use ✎ to change a destination.</p>
                  <ProposalList
                    proposals={organize}
                    selected={ticks.selected}
                    onToggle={(id) => setTicks((current) => toggledTick(current, id))}
                    onEdited={(updated) =>
                      setPreview(
                        (current) =>
                          current && {
                            ...current,
                            proposals: current.proposals.map((p) => (p.id === updated.id ? updated : p)),
                          },
                      )
                    }
                  />
                </div>
              )}
            </>
          )}
          {others > 0 && (
            <p className="small">{cleanupSentence(others, preview.autoCleanup && choices.mode !== "review")}</p>
          )}
        </>
      )}
      <p className="small faint">After setup: {modeText} Change this in Preferences.</p>
      <div className="step-buttons">
        <button type="button" className="btn" onClick={onBack}>
          Back
        </button>
        <button type="button" className="btn" disabled={!stats || busy} onClick={() => finish(false)}>
          {choices.mode === "review" ? "Finish setup without moving files" : "Skip these moves & enable automation"}
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={!stats || busy || ticks.selected.size === 0}
          onClick={() => finish(true)}
        >
          {busy && <Spinner size={14} />} Organize {count(ticks.selected.size, "file")}
        </button>
      </div>
    </section>
  );
}

function CategoryBars({ rows }: { rows: { category: string; count: number }[] }) {
  const largest = Math.max(1, ...rows.map((r) => r.count));
  return (
    <div className="bars">
      {rows.map((r) => (
        <div key={r.category} className="bar-row">
          <span className="bar-label">{r.category}</span>
          <span className="bar-track">
            <span className="bar-fill" style={{ width: `${(r.count / largest) * 100}%` }} />
          </span>
          <span className="bar-count">{r.count}</span>
        </div>
      ))}
    </div>
  );
}
