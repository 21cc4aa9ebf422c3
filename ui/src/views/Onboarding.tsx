// The first run: agreement, folders, how much may happen automatically, a
// preview of the first pass, and optionally that pass as one undoable session.
import { useEffect, useMemo, useState } from "react";
import { CheckCircle2, Eye, Folder, FolderPlus, Lock, RotateCcw, Undo2 } from "lucide-react";
import { api } from "../api/commands";
import { pickFolder } from "../api/shell";
import type { ApplyResult, DateLayout, OrganizeMode, PassStats, Proposal, SuggestedFolder } from "../api/types";
import { BeforeAfter } from "../components/BeforeAfter";
import { ProposalList } from "../components/ProposalRow";
import { ChoiceCards, Logo, Segmented, Spinner, Wordmark } from "../components/ui";
import { baseName, count, formatSize, tildeForm } from "../lib/format";
import { toggled } from "../lib/lists";
import { afterLeaves, beforeLeaves } from "../lib/tree";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";
import { Agreement } from "./Agreement";
import { DemoView } from "./DemoView";

export const ONBOARDING_MODES: { id: OrganizeMode; title: string; text: string }[] = [
  {
    id: "review",
    title: "Review everything",
    text: "Vantoli suggests, you approve each move. Later you can tell it to always move some kinds of file.",
  },
  {
    id: "balanced",
    title: "Balanced",
    text: "Recommended. Recognized files move automatically. Uncertain suggestions wait for your approval. You can undo moves.",
  },
  {
    id: "automatic",
    title: "Mostly automatic",
    text: "Moves more files automatically, including less certain matches. Choose this if you are comfortable checking History afterward.",
  },
];

export const DATE_LAYOUTS: { id: DateLayout; label: string; example: string; text: string }[] = [
  {
    id: "smart",
    label: "Smart",
    example: "Invoices/Amazon/2026 · Screenshots/2026-09",
    text: "Follows the folders you already have; otherwise picks what suits each type.",
  },
  { id: "flat", label: "No dates", example: "Invoices/Amazon · Screenshots", text: "One folder per type, no date sub-folders." },
  { id: "year", label: "Year", example: "Invoices/Amazon/2026 · Screenshots/2026", text: "Every destination gets a year folder." },
  {
    id: "year_month",
    label: "Year → Month",
    example: "Invoices/Amazon/2026/09 · Screenshots/2026/09",
    text: "Every destination gets year and month folders.",
  },
];

const STEP_NAMES = ["Welcome", "Choose folders", "Automation", "Preview"];

// What becomes of the cleanup suggestions after setup: with copies set aside
// by themselves, saying that nothing is archived without the user would be untrue.
export function cleanupSentence(suggestions: number, setAsideAlone: boolean): string {
  const found = count(suggestions, "cleanup suggestion");
  if (!setAsideAlone) return `${found} will wait in Cleanup — nothing is archived without you.`;
  return `${found}: exact copies and zips you've already unpacked go to the archive by themselves, the rest wait in Cleanup — nothing is deleted.`;
}

const ALREADY_FILED = "Already filed — moved to Cleanup as a duplicate";

// What became of the files the first tidy-up did not move: one already filed
// there waits in Cleanup as a duplicate, any other is named with its reason.
export function notMovedNote(failed: { reason: string }[]): string {
  const filed = failed.filter((f) => f.reason === ALREADY_FILED).length;
  const others = failed.filter((f) => f.reason !== ALREADY_FILED);
  const parts: string[] = [];
  if (filed === 1) parts.push("1 file was already filed there — it waits in Cleanup as a duplicate.");
  else if (filed > 1) parts.push(`${count(filed, "file")} were already filed there — they wait in Cleanup as duplicates.`);
  if (others.length > 0) {
    const said = others[0].reason.trim().replace(/\.$/, "");
    // "It is open…" reads on after the colon; "PDF…" keeps its capitals.
    const reason = /^[A-Z][a-z]/.test(said) ? said.charAt(0).toLowerCase() + said.slice(1) : said;
    parts.push(`${count(others.length, "file")} couldn't be moved: ${reason}.`);
  }
  return parts.join(" ");
}

export function initiallySelected(proposals: Proposal[]): Set<string> {
  return new Set(proposals.filter((p) => p.kind === "organize" && p.confidence >= 75).map((p) => p.id));
}

export function Onboarding({ onFinished }: { onFinished: () => void }) {
  const { refresh } = useStatus();
  const { toast, toastError } = useToasts();
  const [step, setStep] = useState(0);
  const [agreed, setAgreed] = useState(false);
  const [share, setShare] = useState(true);
  const [demoOpen, setDemoOpen] = useState(false);
  const [folders, setFolders] = useState<SuggestedFolder[]>([]);
  const [chosen, setChosen] = useState<string[]>([]);
  const [mode, setMode] = useState<OrganizeMode>("balanced");
  const [layout, setLayout] = useState<DateLayout>("smart");
  const [autostart, setAutostart] = useState(true);
  const [stats, setStats] = useState<PassStats | null>(null);
  const [proposals, setProposals] = useState<Proposal[]>([]);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  // Proposals the user unticked: their files stay where they are for good.
  const [unticked, setUnticked] = useState<Set<string>>(new Set());
  const [autoCleanup, setAutoCleanup] = useState(false);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ApplyResult | null>(null);
  const [previewLayout, setPreviewLayout] = useState<"tree" | "list">("tree");

  useEffect(() => {
    api
      .suggestedFolders()
      .then((found) => {
        setFolders(found);
        setChosen(found.filter((f) => f.recommended).map((f) => f.path));
      })
      .catch(toastError);
  }, [toastError]);

  const accept = async (then: () => void) => {
    try {
      await api.acceptTerms(share);
      then();
    } catch (error) {
      toastError(error);
    }
  };

  const toggle = (path: string) =>
    setChosen((current) => (current.includes(path) ? current.filter((p) => p !== path) : [...current, path]));

  const anotherFolder = async () => {
    try {
      const path = await pickFolder({ existing: true });
      if (!path || chosen.includes(path)) return;
      if (!folders.some((f) => f.path === path)) {
        setFolders((current) => [...current, { path, name: baseName(path), recommended: false }]);
      }
      setChosen((current) => [...current, path]);
    } catch (error) {
      toastError(error);
    }
  };

  const startPreview = async () => {
    setStep(3);
    setStats(null);
    setProposals([]);
    setSelected(new Set());
    setUnticked(new Set());
    try {
      const settings = await api.settings();
      setAutoCleanup(settings.autoCleanup);
      await api.saveSettings({ ...settings, dateLayout: layout });
      const pass = await api.scan(false, chosen);
      const pending = await api.proposals("all");
      setStats(pass);
      setProposals(pending);
      setSelected(initiallySelected(pending));
    } catch (error) {
      toastError(error);
      setStep(2);
    }
  };

  const finish = async (apply: boolean) => {
    setBusy(true);
    try {
      // Set aside and tidy up before automation is on: the watcher's first
      // pass after onboarding would otherwise move the ticked files itself
      // (outside the first tidy-up and its undo) or the unticked ones.
      const keep = [...unticked].filter((id) => !selected.has(id));
      if (keep.length > 0) await api.ignore(keep);
      const tidied = apply && selected.size > 0 ? await api.approve([...selected], "First tidy-up") : null;
      await api.completeOnboarding(chosen, mode);
      // Starting at log-in is a nicety: its failure is shown, and onboarding goes on.
      await api.setAutostart(autostart).catch((error) => toastError(error, "Vantoli couldn't be set to start when you log in."));
      if (tidied) {
        setResult(tidied);
        setStep(4);
      } else {
        await refresh();
        onFinished();
      }
    } catch (error) {
      toastError(error);
    } finally {
      setBusy(false);
    }
  };

  const undoFirst = async () => {
    if (!result?.sessionId) return;
    setBusy(true);
    try {
      const undone = await api.undoSession(result.sessionId);
      toast({ text: `Restored ${count(undone.restored, "file")}. Vantoli will leave them be.` });
      await refresh();
      onFinished();
    } catch (error) {
      toastError(error);
    } finally {
      setBusy(false);
    }
  };

  const organize = useMemo(() => proposals.filter((p) => p.kind === "organize"), [proposals]);
  const others = proposals.length - organize.length;
  const chosenProposals = useMemo(() => proposals.filter((p) => selected.has(p.id)), [proposals, selected]);
  const modeText = ONBOARDING_MODES.find((m) => m.id === mode)?.text ?? "";
  const layoutEntry = DATE_LAYOUTS.find((l) => l.id === layout)!;

  if (demoOpen) {
    return (
      <div className="onboarding">
        <div className="drag-strip" />
        <div className="onboarding-card wide">
          <DemoView onBack={() => setDemoOpen(false)} />
        </div>
      </div>
    );
  }

  return (
    <div className="onboarding" data-step={step}>
      <div className="drag-strip" />
      <div className="onboarding-card">
        <header className="onboarding-head">
          <div className="brand">
            <Logo size={30} />
            <Wordmark />
          </div>
          {step <= 3 && (
            <div className="steps">
              <span className="faint small" data-testid="step-label">
                Step {step + 1} of 4 · {STEP_NAMES[step]}
              </span>
              <div className="step-bar" aria-hidden>
                {[0, 1, 2, 3].map((i) => (
                  <span key={i} className={i <= step ? "lit" : ""} />
                ))}
              </div>
            </div>
          )}
        </header>

        {step === 0 && (
          <section>
            <h1>Turn messy folders into organized files.</h1>
            <p className="lead">
              Vantoli is a file organizer for your computer. Choose folders such as Downloads or Desktop, preview where files will
              go, and decide whether future files move automatically.
            </p>
            <div className="feature-cards">
              <div className="feature">
                <Lock size={18} />
                <b>Private by design</b>
                <span>Everything runs on this computer. Nothing is uploaded.</span>
              </div>
              <div className="feature">
                <Eye size={18} />
                <b>Preview first</b>
                <span>You'll see exactly what would change before anything moves.</span>
              </div>
              <div className="feature">
                <Undo2 size={18} />
                <b>Always undoable</b>
                <span>Every move is logged. Nothing is ever deleted by default.</span>
              </div>
            </div>
            <Agreement agreed={agreed} onAgreed={setAgreed} share={share} onShare={setShare} />
            <div className="step-buttons">
              <button type="button" className="btn" disabled={!agreed} onClick={() => accept(() => setDemoOpen(true))}>
                Try a demo first
              </button>
              <button
                type="button"
                className="btn btn-primary"
                disabled={!agreed}
                title={agreed ? undefined : "Agree to the Terms and Privacy Policy first"}
                onClick={() => accept(() => setStep(1))}
              >
                Choose folders
              </button>
            </div>
          </section>
        )}

        {step === 1 && (
          <section>
            <h1>Which folders should Vantoli keep tidy?</h1>
            <p className="lead">
              Choose where Vantoli should look for files to organize. These are source folders, not destinations. You will see the
              proposed destinations in the preview.
            </p>
            <div className="folder-choices">
              {folders.map((f) => {
                const on = chosen.includes(f.path);
                return (
                  <button
                    key={f.path}
                    type="button"
                    className={`folder-choice${on ? " on" : ""}`}
                    aria-pressed={on}
                    onClick={() => toggle(f.path)}
                  >
                    <Folder size={18} className="accent" />
                    <span className="folder-choice-text">
                      <b>{f.name}</b>
                      <span className="mono small faint">{tildeForm(f.path)}</span>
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
              <button type="button" className="btn" onClick={() => setStep(0)}>
                Back
              </button>
              <button type="button" className="btn btn-primary" disabled={chosen.length === 0} onClick={() => setStep(2)}>
                Continue
              </button>
            </div>
          </section>
        )}

        {step === 2 && (
          <section>
            <h1>How much should Vantoli do on its own?</h1>
            <p className="lead">You can change this any time. Unsure files always wait for you, and weak guesses are left alone.</p>
            <ChoiceCards label="Automation" options={ONBOARDING_MODES} value={mode} onChange={(m) => setMode(m.id)} />
            <details className="collapsible">
              <summary>Optional: how date folders are arranged</summary>
              <Segmented
                label="Date folders"
                value={layout}
                onChange={setLayout}
                options={DATE_LAYOUTS.map((l) => ({ value: l.id, label: l.label }))}
              />
              <p className="mono small">{layoutEntry.example}</p>
            </details>
            <label className="check-line">
              <input type="checkbox" className="checkbox" checked={autostart} onChange={(e) => setAutostart(e.target.checked)} />
              <span>Open Vantoli at login so it keeps things tidy in the background</span>
            </label>
            <div className="step-buttons">
              <button type="button" className="btn" onClick={() => setStep(1)}>
                Back
              </button>
              <button type="button" className="btn btn-primary" onClick={startPreview}>
                Preview changes
              </button>
            </div>
          </section>
        )}

        {step === 3 && (
          <section>
            <h1>{stats ? "Here's what Vantoli would do" : "Looking through your files…"}</h1>
            <p className="lead">
              {stats
                ? `Nothing has changed yet. Scanned ${count(stats.scanned, "item")}; ${stats.untouched} left exactly where they are.`
                : "Reading names and dates locally. No files are being moved."}
            </p>
            {!stats ? (
              <div className="card spinner-card">
                <Spinner size={22} />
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
                      value={previewLayout}
                      onChange={setPreviewLayout}
                      options={[
                        { value: "tree", label: "Before & after" },
                        ...(organize.length > 0 ? [{ value: "list" as const, label: "Choose files" }] : []),
                      ]}
                    />
                    {previewLayout === "tree" || organize.length === 0 ? (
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
                          selected={selected}
                          onToggle={(id) => {
                            const unticking = selected.has(id);
                            setUnticked((current) => {
                              const next = new Set(current);
                              if (unticking) next.add(id);
                              else next.delete(id);
                              return next;
                            });
                            setSelected((current) => toggled(current, id));
                          }}
                          onEdited={(updated) =>
                            setProposals((current) => current.map((p) => (p.id === updated.id ? updated : p)))
                          }
                        />
                      </div>
                    )}
                  </>
                )}
                {others > 0 && (
                  <p className="small">
                    {cleanupSentence(others, autoCleanup && mode !== "review")}
                  </p>
                )}
              </>
            )}
            <p className="small faint">After setup: {modeText} Change this in Preferences.</p>
            <div className="step-buttons">
              <button type="button" className="btn" onClick={() => setStep(2)}>
                Back
              </button>
              <button type="button" className="btn" disabled={!stats || busy} onClick={() => finish(false)}>
                {mode === "review" ? "Finish setup without moving files" : "Skip these moves & enable automation"}
              </button>
              <button
                type="button"
                className="btn btn-primary"
                disabled={!stats || busy || selected.size === 0}
                onClick={() => finish(true)}
              >
                {busy && <Spinner size={14} />} Organize {count(selected.size, "file")}
              </button>
            </div>
          </section>
        )}

        {step === 4 && result && (
          <section className="done-step">
            <CheckCircle2 size={56} className="green" />
            <h1>Tidied {count(result.done, "file")}.</h1>
            <p className="lead">
              From now on Vantoli keeps an eye on your folders in the background. Changed your mind? Undo the whole session in one
              click.
              {result.failed.length > 0 && ` ${notMovedNote(result.failed)}`}
            </p>
            <div className="step-buttons">
              {result.sessionId && (
                <button type="button" className="btn" disabled={busy} onClick={undoFirst}>
                  <RotateCcw size={14} /> Undo this session
                </button>
              )}
              <button
                type="button"
                className="btn btn-primary"
                onClick={async () => {
                  await refresh();
                  onFinished();
                }}
              >
                Open Vantoli
              </button>
            </div>
          </section>
        )}
      </div>
    </div>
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
