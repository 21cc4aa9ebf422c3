// Cleanup: exact duplicates, old installers and unpacked zips, set aside in
// the archive or kept; and the archive itself.
import { useEffect, useMemo, useState } from "react";
import { Archive, CheckCircle2, FolderOpen, RefreshCw, Trash2 } from "lucide-react";
import { api } from "../api/commands";
import type { ArchiveInfo, Proposal } from "../api/types";
import { ProposalList } from "../components/ProposalRow";
import { SelectableList, SuggestionsNotReady } from "../components/SelectableList";
import { EmptyState, PageHead, PathText, Segmented } from "../components/ui";
import { count, formatSize, tildeForm } from "../lib/format";
import { toggled } from "../lib/lists";
import { useConfirm } from "../state/dialogs";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";
import { useUndoSessionAction } from "../state/undo";

type KindFilter = "all" | "duplicate" | "cleanup";

function totalSize(list: Proposal[]): number {
  return list.reduce((sum, p) => sum + (p.size || 0), 0);
}

export function CleanupView() {
  const { version, refresh } = useStatus();
  const { toast, toastError } = useToasts();
  const confirm = useConfirm();
  const undoSessionAction = useUndoSessionAction();
  const [proposals, setProposals] = useState<Proposal[] | null>(null);
  const [archive, setArchive] = useState<ArchiveInfo | null>(null);
  const [allowTrash, setAllowTrash] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const [filter, setFilter] = useState<KindFilter>("all");
  const [retry, setRetry] = useState(0);

  useEffect(() => {
    api
      .proposals("cleanup")
      .then((list) => {
        setProposals(list);
        setFailed(false);
      })
      .catch(() => setFailed(true));
    api
      .archiveInfo()
      .then(setArchive)
      .catch(toastError);
    api
      .settings()
      .then((s) => setAllowTrash(!!s.allowTrash))
      .catch(toastError);
  }, [version, retry, toastError]);

  const all = useMemo(() => proposals ?? [], [proposals]);
  const duplicates = useMemo(() => all.filter((p) => p.kind === "duplicate"), [all]);
  const stale = useMemo(() => all.filter((p) => p.kind === "cleanup"), [all]);
  const shown = filter === "duplicate" ? duplicates : filter === "cleanup" ? stale : all;
  const chosen = shown.filter((p) => selected.has(p.id));

  const archiveIds = async (ids: string[]) => {
    setBusy(true);
    try {
      const result = await api.approve(ids, `Cleaned up ${count(ids.length, "file")}`);
      setSelected(new Set());
      toast({
        text:
          `Archived ${count(result.done, "file")}. Nothing was deleted.` +
          (result.failed.length > 0
            ? ` ${count(result.failed.length, "file")} not archived. ${result.failed[0].reason}.`
            : ""),
        action: undoSessionAction(result.sessionId),
      });
    } catch (error) {
      toastError(error);
    } finally {
      setBusy(false);
    }
  };

  const keep = async (ids: string[]) => {
    try {
      await api.ignore(ids);
      setSelected(new Set());
      toast({ text: "Kept. Vantoli won't suggest it again." });
    } catch (error) {
      toastError(error);
    }
  };

  const scanAgain = async () => {
    setBusy(true);
    try {
      await api.scan(false);
      await refresh();
      setRetry((r) => r + 1);
    } catch (error) {
      toastError(error);
    } finally {
      setBusy(false);
    }
  };

  const moveArchiveToTrash = async () => {
    if (!archive) return;
    const size = formatSize(archive.bytes);
    const ok = await confirm({
      message: `Move ${count(archive.files, "archived file")} (${size}) to the Trash?\n\nYou can still restore them from the Trash until it is emptied, but Vantoli's undo will no longer be able to bring them back.`,
      title: "Move archive to Trash",
      kind: "warning",
      okLabel: "Move to Trash",
      cancelLabel: "Keep",
    });
    if (!ok) return;
    try {
      await api.trashArchive();
      toast({ text: `Moved ${size} to the Trash.` });
      setRetry((r) => r + 1);
    } catch (error) {
      toastError(error);
    }
  };

  if (failed || !proposals) {
    return (
      <SuggestionsNotReady
        title="Cleanup"
        failed={failed}
        onRetry={() => {
          setFailed(false);
          setRetry((r) => r + 1);
        }}
      />
    );
  }

  return (
    <div className="cleanup">
      <PageHead title="Cleanup" subtitle="Review exact duplicates, old installers, and zips you've already unpacked.">
        <button type="button" className="btn" disabled={busy} onClick={scanAgain}>
          <RefreshCw size={14} className={busy ? "spin" : ""} /> Scan again
        </button>
      </PageHead>

      <div className="figures">
        <div className="figure">
          <span className="figure-label">Size to archive</span>
          <b>{formatSize(totalSize(all))}</b>
          <span className="faint small">{count(all.length, "suggestion")}</span>
        </div>
        <div className="figure">
          <span className="figure-label">Exact duplicates</span>
          <b>{duplicates.length}</b>
          <span className="faint small">{formatSize(totalSize(duplicates))}</span>
        </div>
        <div className="figure">
          <span className="figure-label">Installers &amp; extracted zips</span>
          <b>{stale.length}</b>
          <span className="faint small">{formatSize(totalSize(stale))}</span>
        </div>
      </div>

      <p className="faint">
        Archiving sets files aside in Vantoli Archive. It does not delete them or free disk space. You can undo these moves in History.
      </p>

      <Segmented
        label="Cleanup filters"
        value={filter}
        onChange={(next) => {
          setFilter(next);
          setSelected(new Set());
        }}
        options={[
          { value: "all", label: `All ${all.length}` },
          { value: "duplicate", label: `Duplicates ${duplicates.length}` },
          { value: "cleanup", label: `Installers & zips ${stale.length}` },
        ]}
      />

      {shown.length === 0 ? (
        <div className="card">
          <EmptyState icon={<CheckCircle2 size={22} />} title="Nothing to clean up">
            No files in this category right now.
          </EmptyState>
        </div>
      ) : (
        <SelectableList
          items={shown}
          selected={selected}
          onSelect={setSelected}
          caption={chosen.length > 0 ? `${chosen.length} selected · ${formatSize(totalSize(chosen))}` : "Select files to set aside"}
          actions={
            chosen.length > 0 && (
              <>
                <button type="button" className="btn" onClick={() => void keep(chosen.map((p) => p.id))}>
                  Keep
                </button>
                <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void archiveIds(chosen.map((p) => p.id))}>
                  Archive {chosen.length}
                </button>
              </>
            )
          }
        >
          <ProposalList
            proposals={shown}
            selected={selected}
            onToggle={(id) => setSelected((current) => toggled(current, id))}
            onApprove={(p) => void archiveIds([p.id])}
            onDismiss={(p) => void keep([p.id])}
            busy={busy}
          />
        </SelectableList>
      )}

      {archive && (
        <section className="card archive-card" data-testid="archive-card">
          <Archive size={18} className="accent" />
          <div className="row-main">
            <b>Vantoli Archive</b>
            <div className="faint">
              {archive.files > 0 ? `${count(archive.files, "file")} · ${formatSize(archive.bytes)} — ` : "Empty — "}
              <span className="mono selectable">
                <PathText path={tildeForm(archive.path)} />
              </span>
            </div>
          </div>
          <button type="button" className="btn" disabled={archive.files === 0} onClick={() => api.reveal(archive.path).catch(toastError)}>
            <FolderOpen size={14} /> Show
          </button>
          {allowTrash && (
            <button type="button" className="btn btn-danger" disabled={archive.files === 0} onClick={moveArchiveToTrash}>
              <Trash2 size={14} /> Move to Trash…
            </button>
          )}
        </section>
      )}
    </div>
  );
}
