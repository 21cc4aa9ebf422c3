// Review: the pending organize proposals by category, with moving,
// dismissing, correcting, and "always" or "never" for a kind of file.
import { useEffect, useMemo, useState } from "react";
import { CheckCircle2, X } from "lucide-react";
import { api } from "../api/commands";
import type { ApplyResult, Proposal } from "../api/types";
import { BeforeAfter } from "../components/BeforeAfter";
import { ProposalRow } from "../components/ProposalRow";
import { SelectableList, SuggestionsNotReady } from "../components/SelectableList";
import { EmptyState, PageHead, PathText, Segmented, Spinner } from "../components/ui";
import { count, tildeForm } from "../lib/format";
import {
  distinctKeys,
  filterByConfidence,
  fromFolder,
  groupByCategory,
  toggled,
  type ConfidenceFilter,
} from "../lib/lists";
import { movedText } from "../lib/messages";
import { afterLeaves, beforeLeaves } from "../lib/tree";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";
import { useUndoSessionAction } from "../state/undo";

// `folder`: only the suggestions for files from that folder are shown (after
// "Organize a folder"), until `onClearFolder` is called.
export function ReviewView({ folder = null, onClearFolder }: { folder?: string | null; onClearFolder?: () => void }) {
  const { status, version } = useStatus();
  const { toast, toastError } = useToasts();
  const undoSessionAction = useUndoSessionAction();
  const [proposals, setProposals] = useState<Proposal[] | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState<ConfidenceFilter>("all");
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const [retry, setRetry] = useState(0);
  const [layout, setLayout] = useState<"list" | "tree">("list");
  const [approvals, setApprovals] = useState<Record<string, number>>({});

  useEffect(() => {
    api
      .proposals("organize")
      .then((list) => {
        setProposals(list);
        setFailed(false);
      })
      .catch(() => setFailed(true));
    api
      .approvalCounts()
      .then(setApprovals)
      .catch(toastError);
  }, [version, retry, toastError]);

  const all = useMemo(() => (folder ? fromFolder(proposals ?? [], folder) : (proposals ?? [])), [proposals, folder]);
  const filtered = useMemo(() => filterByConfidence(all, filter), [all, filter]);
  const groups = useMemo(() => groupByCategory(filtered), [filtered]);
  const selectedShown = filtered.filter((p) => selected.has(p.id)).map((p) => p.id);

  const move = async (ids: string[], label?: string) => {
    setBusy(true);
    try {
      const result: ApplyResult = await api.approve(ids, label);
      setSelected(new Set());
      const { text, error } = movedText(result);
      toast({
        text,
        error,
        action: undoSessionAction(result.sessionId),
      });
      return result;
    } catch (error) {
      toastError(error);
      return null;
    } finally {
      setBusy(false);
    }
  };

  const dismiss = async (ids: string[]) => {
    try {
      await api.ignore(ids);
      setSelected(new Set());
      toast({ text: ids.length === 1 ? "Vantoli will leave that file alone." : "Vantoli will leave those files alone." });
    } catch (error) {
      toastError(error);
    }
  };

  const alwaysMove = async (category: string, group: Proposal[]) => {
    try {
      await api.setHabits(distinctKeys(group), true);
    } catch (error) {
      toastError(error);
      return;
    }
    // move() shows its own failure.
    await move(
      group.map((p) => p.id),
      `${category}: handled automatically from now on`,
    );
    toast({
      text: `Done. New ${category.toLowerCase()} files will be organized automatically. Change this in Preferences.`,
    });
  };

  const neverMove = async (category: string, group: Proposal[]) => {
    const keys = distinctKeys(group);
    try {
      await api.setNever(
        keys,
        true,
        group.map((p) => p.id),
      );
      toast({
        text: `Vantoli won't move ${category.toLowerCase()} files like these again.`,
        action: { label: "Undo", run: () => void api.setNever(keys, false).catch(toastError) },
      });
    } catch (error) {
      toastError(error);
    }
  };

  const switchToBalanced = async () => {
    try {
      const settings = await api.settings();
      await api.saveSettings({ ...settings, mode: "balanced", autoThreshold: 75 });
      await api.scan(true);
      toast({ text: "Switched to Balanced — confident moves now happen on their own." });
    } catch (error) {
      toastError(error);
    }
  };

  const replace = (updated: Proposal) =>
    setProposals((current) => (current ?? []).map((p) => (p.id === updated.id ? updated : p)));

  if (failed || !proposals) {
    return (
      <SuggestionsNotReady
        title="Review"
        failed={failed}
        onRetry={() => {
          setFailed(false);
          setRetry((r) => r + 1);
        }}
      />
    );
  }

  const counts = {
    all: all.length,
    good: filterByConfidence(all, "good").length,
    ask: filterByConfidence(all, "ask").length,
  };

  return (
    <div className="review">
      <PageHead
        title="Review"
        subtitle="Check each suggested destination, then choose Move to approve it or Dismiss to leave the file where it is. You can undo moves in History."
      >
        {all.length > 0 && (
          <Segmented
            label="Review layout"
            value={layout}
            onChange={setLayout}
            options={[
              { value: "list", label: "List" },
              { value: "tree", label: "Before & after" },
            ]}
          />
        )}
      </PageHead>

      {folder && (
        <div className="chips">
          <span className="chip" data-testid="review-folder">
            From <PathText path={tildeForm(folder)} />
            <button
              type="button"
              className="chip-remove"
              title="Show all suggestions"
              aria-label="Show all suggestions"
              onClick={onClearFolder}
            >
              <X size={11} />
            </button>
          </span>
        </div>
      )}

      {status?.mode === "review" && all.length > 0 && (
        <div className="notice review-notice">
          <div>
            <p>
              <b>You're in “Review everything” mode</b>, so nothing moves on its own, apart from kinds of file you've told it to always
              move.
            </p>
            <p className="small">
              Switch to Balanced and Vantoli files everything it's confident about by itself — you only see the unclear ones.
            </p>
          </div>
          <button type="button" className="btn btn-primary" onClick={switchToBalanced}>
            Switch to Balanced
          </button>
        </div>
      )}

      {all.length === 0 ? (
        <div className="card">
          <EmptyState icon={<CheckCircle2 size={22} />} title="All caught up">
            New suggestions appear here when a file could belong in more than one place.
          </EmptyState>
        </div>
      ) : layout === "tree" ? (
        <BeforeAfter before={beforeLeaves(filtered)} after={afterLeaves(filtered)} afterSub="if you approve all" />
      ) : (
        <SelectableList
          items={filtered}
          selected={selected}
          onSelect={setSelected}
          caption="Select all"
          controls={
            <Segmented
              label="Confidence"
              value={filter}
              onChange={setFilter}
              options={[
                { value: "all", label: `All ${counts.all}` },
                { value: "good", label: `Likely ${counts.good}` },
                { value: "ask", label: `Unsure ${counts.ask}` },
              ]}
            />
          }
          actions={
            selectedShown.length > 0 ? (
              <>
                <button type="button" className="btn" onClick={() => void dismiss(selectedShown)}>
                  Dismiss
                </button>
                <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void move(selectedShown)}>
                  {busy && <Spinner size={14} />} Move {selectedShown.length} selected
                </button>
              </>
            ) : (
              filtered.length > 0 && (
                <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void move(filtered.map((p) => p.id))}>
                  {busy && <Spinner size={14} />} Move all {filtered.length}
                </button>
              )
            )
          }
        >
          {groups.map(({ category, proposals: group }) => {
            const approved = distinctKeys(group).reduce((sum, key) => sum + (approvals[key] ?? 0), 0);
            return (
              <section key={category} className="group" data-testid="review-group" data-category={category}>
                <div className="group-head">
                  <b title={category}>{category}</b>
                  <span className="faint">{group.length}</span>
                  {approved >= 3 && <span className="chip">You've approved {approved} like this</span>}
                  <div className="toolbar-gap" />
                  <button
                    type="button"
                    className="btn btn-small"
                    disabled={busy}
                    onClick={() =>
                      void move(
                        group.map((p) => p.id),
                        `Approved ${count(group.length, category.toLowerCase())}`,
                      )
                    }
                  >
                    Move {group.length}
                  </button>
                  <button
                    type="button"
                    className="btn btn-small"
                    disabled={busy}
                    title="Move these now, and move files like them by itself from now on"
                    onClick={() => void alwaysMove(category, group)}
                  >
                    Always move these
                  </button>
                  <button
                    type="button"
                    className="btn btn-small"
                    disabled={busy}
                    title="Leave these where they are, and never move files like them"
                    onClick={() => void neverMove(category, group)}
                  >
                    Never move these
                  </button>
                </div>
                {group.map((p) => (
                  <ProposalRow
                    key={p.id}
                    proposal={p}
                    selected={selected.has(p.id)}
                    onToggle={() => setSelected((current) => toggled(current, p.id))}
                    onApprove={(one) => void move([one.id])}
                    onDismiss={(one) => void dismiss([one.id])}
                    onEdited={replace}
                    busy={busy}
                  />
                ))}
              </section>
            );
          })}
        </SelectableList>
      )}
    </div>
  );
}
