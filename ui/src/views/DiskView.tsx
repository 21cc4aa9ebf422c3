// Disk space: how full the disk is, the scan of the home folder, what can be
// cleared to the Trash as one undoable session, and where the space goes,
// folder by folder.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { ChevronRight, Eye, Folder, FolderOpen, HardDrive, Lock, RefreshCw, Square, Trash2 } from "lucide-react";
import { api } from "../api/commands";
import { useCoreEvent } from "../api/hooks";
import type {
  FindingGroup,
  FolderNoteText,
  FolderView,
  FolderViewEntry,
  StorageFinding,
  StorageOverview,
  StorageProgress,
} from "../api/types";
import { FileIcon } from "../components/FileIcon";
import { Checkbox, EmptyState, PageHead, PathText, Segmented, Spinner } from "../components/ui";
import { count, crumbs, formatDate, formatSize, parentPath, relativeTime, tildeForm } from "../lib/format";
import { toggled } from "../lib/lists";
import { useConfirm } from "../state/dialogs";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";
import "./DiskView.css";

const GROUPS: { id: FindingGroup; label: string }[] = [
  { id: "caches", label: "App caches" },
  { id: "developer", label: "Developer" },
  { id: "projects", label: "Old projects" },
];

const GROUP_COLOURS: Record<FindingGroup, string> = {
  caches: "#3e7bfa",
  developer: "#6e56cf",
  projects: "#0d74ce",
  files: "#03a8a5",
};

const NOTE_TEXTS: Record<FolderNoteText, string | null> = {
  private: "Kept private, so it isn't measured",
  unreadable: "Couldn't be read",
  otherDisk: "Another disk, not counted here",
  trash: "Empty the Trash to get this space back",
  whole: null,
};

function totalBytes(list: { bytes: number }[]): number {
  return list.reduce((sum, item) => sum + item.bytes, 0);
}

// The paragraphs of the clearing confirmation.
export function clearConfirmation(picked: StorageFinding[], files: boolean, allowTrash: boolean): string {
  const lines = picked.slice(0, 5).map((f) => `• ${f.title}`);
  if (picked.length > 5) lines.push(`• and ${picked.length - 5} more`);
  const paragraphs = [
    `Move ${count(picked.length, files ? "file" : "item")} (${formatSize(totalBytes(picked))}) to the Trash?`,
    lines.join("\n"),
    "They stay in the Trash until you empty it, and you can put them back from History. The space comes back once the Trash is emptied.",
  ];
  if (!allowTrash)
    paragraphs.push(
      "This also lets Vantoli move things to the Trash when you ask it to. You can turn that off again in Preferences → Cleanup.",
    );
  return paragraphs.join("\n\n");
}

function ShowInFiles({ path }: { path: string }) {
  const { toastError } = useToasts();
  return (
    <button type="button" className="icon-btn" title="Show in Files" aria-label="Show in Files" onClick={() => api.reveal(path).catch(toastError)}>
      <FolderOpen size={15} />
    </button>
  );
}

function FindingRow({ finding, picked, onToggle }: { finding: StorageFinding; picked: boolean; onToggle: () => void }) {
  const safe = finding.safety === "safe";
  return (
    <div className="row disk-row" data-testid="finding-row">
      <Checkbox label={`Select ${finding.title}`} checked={picked} onChange={onToggle} />
      <span className="disk-group-icon" style={{ color: GROUP_COLOURS[finding.group], background: `${GROUP_COLOURS[finding.group]}1f` }}>
        <HardDrive size={16} aria-hidden />
      </span>
      <div className="row-main">
        <div className="row-line">
          <b>{finding.title}</b>
          <span className="pill" title={safe ? "Made again automatically when it's needed" : "Comes back with one command"}>
            {safe ? "Rebuilds itself" : "Reinstall to restore"}
          </span>
        </div>
        <div className="faint small">{finding.detail}</div>
        <div className="faint small">
          <span className="mono" title={finding.path}>
            <PathText path={tildeForm(finding.path)} />
          </span>
          {finding.group === "projects" && finding.modified ? ` · last worked on ${formatDate(finding.modified)}` : ""}
        </div>
      </div>
      <span className="disk-size">{formatSize(finding.bytes)}</span>
      <ShowInFiles path={finding.path} />
    </div>
  );
}

function LargeFileRow({ file, picked, onToggle }: { file: StorageFinding; picked: boolean; onToggle: () => void }) {
  const { toastError } = useToasts();
  const folder = parentPath(file.path);
  const preview = () => api.preview([file.path]).catch(toastError);
  return (
    <div className="row disk-row" data-testid="large-file-row">
      <Checkbox label={`Select ${file.title}`} checked={picked} onChange={onToggle} />
      <FileIcon kind={file.kind} size={30} />
      <div className="row-main">
        <button type="button" className="link-btn" title={`Preview ${file.title}`} onClick={preview}>
          {file.title}
        </button>
        <div className="faint small">
          <span title={folder}>{crumbs(folder)}</span>
          {file.modified ? ` · changed ${formatDate(file.modified)}` : ""}
        </div>
      </div>
      <span className="disk-size">{formatSize(file.bytes)}</span>
      <button type="button" className="icon-btn" title="Preview" aria-label="Preview" onClick={preview}>
        <Eye size={15} />
      </button>
      <ShowInFiles path={file.path} />
    </div>
  );
}

function PickList({
  label,
  items,
  picked,
  onPick,
  hint,
  clearing,
  onClear,
  children,
}: {
  label: string;
  items: StorageFinding[];
  picked: Set<string>;
  onPick: (next: Set<string>) => void;
  hint: string;
  clearing: boolean;
  onClear: () => void;
  children: ReactNode;
}) {
  const chosen = items.filter((f) => picked.has(f.path));
  const all = items.length > 0 && chosen.length === items.length;
  return (
    <div className="disk-picklist" role="group" aria-label={label}>
      <div className="toolbar">
        <label className="select-all">
          <Checkbox label="Select all" checked={all} onChange={() => onPick(all ? new Set() : new Set(items.map((f) => f.path)))} />
          <span>{chosen.length > 0 ? `${chosen.length} selected · ${formatSize(totalBytes(chosen))}` : hint}</span>
        </label>
        <div className="toolbar-gap" />
        {chosen.length > 0 && (
          <button type="button" className="btn btn-primary" disabled={clearing} onClick={onClear}>
            {clearing ? <RefreshCw size={14} className="spin" /> : <Trash2 size={14} />} Move to Trash
          </button>
        )}
      </div>
      {children}
    </div>
  );
}

function EntryRow({ entry, largest, onOpen }: { entry: FolderViewEntry; largest: number; onOpen: (path: string) => void }) {
  const { toastError } = useToasts();
  const noteText = entry.note ? NOTE_TEXTS[entry.note] : null;
  const icon =
    entry.note === "private" ? (
      <Lock size={18} />
    ) : entry.note === "trash" ? (
      <Trash2 size={18} />
    ) : entry.folder ? (
      <Folder size={18} className="accent" />
    ) : (
      <FileIcon kind={entry.kind} size={24} />
    );
  const name = entry.note === "trash" ? "Trash" : entry.name;
  const width = `${Math.max(0.5, largest > 0 ? (entry.bytes / largest) * 100 : 0).toFixed(2)}%`;
  const body = (
    <span className="disk-entry-text">
      <span className="disk-entry-name">{name}</span>
      {noteText ? (
        <span className="faint small">{noteText}</span>
      ) : (
        <span className="bar-track disk-entry-bar">
          <span className="bar-fill" style={{ width }} />
        </span>
      )}
    </span>
  );
  return (
    <div className="row disk-entry" data-testid="folder-entry">
      <span className="disk-entry-icon">{icon}</span>
      {entry.open ? (
        <button type="button" className="disk-entry-main link-like" title={`Look inside ${name}`} onClick={() => onOpen(entry.path)}>
          {body}
          <ChevronRight size={14} aria-hidden />
        </button>
      ) : (
        <div className="disk-entry-main">{body}</div>
      )}
      <span className="disk-size">{noteText ? "" : formatSize(entry.bytes)}</span>
      {entry.note === "trash" ? (
        <button type="button" className="btn" onClick={() => api.openTrash().catch(toastError)}>
          Open
        </button>
      ) : (
        <ShowInFiles path={entry.path} />
      )}
    </div>
  );
}

// The folded rest shows as one row when it holds bytes; a folder with no
// entry and no such row reads as empty, never as a blank list.
export function folderRest(view: Pick<FolderView, "entries" | "otherCount" | "otherBytes">): { smaller: boolean; empty: boolean } {
  const smaller = view.otherCount > 0 && view.otherBytes > 0;
  return { smaller, empty: view.entries.length === 0 && !smaller };
}

function FolderCard({ view, onOpen }: { view: FolderView; onOpen: (path: string | null) => void }) {
  const largest = view.entries.reduce((max, e) => Math.max(max, e.bytes), 0);
  const { smaller, empty } = folderRest(view);
  return (
    <section className="card" aria-label="Where the space goes">
      <div className="disk-card-head">
        <h3>Where the space goes</h3>
      </div>
      <div className="disk-crumbs-line">
        <nav aria-label="Folder" className="disk-crumbs">
          {view.crumbs.map((crumb, i) =>
            i === view.crumbs.length - 1 ? (
              <b key={crumb.path}>{crumb.name}</b>
            ) : (
              <span key={crumb.path}>
                <button type="button" className="link-btn" onClick={() => onOpen(i === 0 ? null : crumb.path)}>
                  {crumb.name}
                </button>
                <ChevronRight size={12} aria-hidden />
              </span>
            ),
          )}
        </nav>
        <span className="disk-size">{formatSize(view.bytes)}</span>
      </div>
      {empty ? (
        <p className="faint">This folder is empty.</p>
      ) : (
        <div role="list" aria-label="Folder contents">
          {view.entries.map((entry) => (
            <EntryRow key={entry.path} entry={entry} largest={largest} onOpen={onOpen} />
          ))}
          {smaller && (
            <div className="row disk-entry faint">
              <span className="disk-entry-icon" />
              <div className="disk-entry-main">{count(view.otherCount, "smaller item")}</div>
              <span className="disk-size">{formatSize(view.otherBytes)}</span>
            </div>
          )}
        </div>
      )}
    </section>
  );
}

export function DiskView() {
  const { version, refresh } = useStatus();
  const { toast, toastError } = useToasts();
  const confirm = useConfirm();
  const [overview, setOverview] = useState<StorageOverview | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [progress, setProgress] = useState<StorageProgress | null>(null);
  const [filter, setFilter] = useState<"all" | FindingGroup>("all");
  const [pickedFindings, setPickedFindings] = useState<Set<string>>(new Set());
  const [pickedFiles, setPickedFiles] = useState<Set<string>>(new Set());
  const [clearing, setClearing] = useState(false);
  const [openFolder, setOpenFolder] = useState<string | null>(null);
  const [folderView, setFolderView] = useState<FolderView | null>(null);

  const loadOverview = useCallback(async () => {
    try {
      const next = await api.storageOverview();
      setOverview(next);
      setLoadFailed(false);
      return next;
    } catch {
      setLoadFailed(true);
      return null;
    }
  }, []);

  useEffect(() => {
    api
      .storageOverview()
      .then((next) => {
        setOverview(next);
        setLoadFailed(false);
      })
      .catch(() => setLoadFailed(true));
  }, [version]);

  useCoreEvent("vantoli://storage-progress", (payload) => setProgress(payload as StorageProgress));

  // A scan started elsewhere: follow it until it ends.
  const runningElsewhere = !!overview?.running && !scanning;
  useEffect(() => {
    if (!runningElsewhere) return;
    const timer = window.setInterval(() => void loadOverview(), 1000);
    return () => window.clearInterval(timer);
  }, [runningElsewhere, loadOverview]);

  const report = overview?.report ?? null;
  // A folder that can't be shown falls back to the top.
  const loadFolder = useCallback(
    (folder: string | null) =>
      api
        .storageFolder(folder)
        .catch((error) => {
          setOpenFolder(null);
          if (folder === null) throw error;
          return api.storageFolder(null);
        })
        .then(setFolderView)
        .catch(() => setFolderView(null)),
    [],
  );
  useEffect(() => {
    if (report) void loadFolder(openFolder);
  }, [report, openFolder, loadFolder]);

  const scan = async () => {
    setScanning(true);
    setProgress(null);
    try {
      const result = await api.storageScan();
      if (!result.cancelled) {
        setPickedFindings(new Set());
        setPickedFiles(new Set());
        setOpenFolder(null);
      }
      await loadOverview();
    } catch (error) {
      toastError(error);
    } finally {
      setScanning(false);
    }
  };

  const stop = () => api.storageCancel().catch(toastError);

  const findings = useMemo(() => report?.findings ?? [], [report]);
  const bigFiles = useMemo(() => report?.bigFiles ?? [], [report]);
  const presentGroups = GROUPS.filter((g) => findings.some((f) => f.group === g.id));
  const shownFindings = filter === "all" ? findings : findings.filter((f) => f.group === filter);

  const clear = async (items: StorageFinding[], files: boolean) => {
    if (items.length === 0) return;
    let settings;
    try {
      settings = await api.settings();
    } catch (error) {
      toastError(error);
      return;
    }
    const ok = await confirm({
      message: clearConfirmation(items, files, settings.allowTrash),
      title: "Move to Trash",
      kind: "warning",
      okLabel: "Move to Trash",
      cancelLabel: "Cancel",
    });
    if (!ok) return;
    setClearing(true);
    try {
      if (!settings.allowTrash) await api.saveSettings({ ...settings, allowTrash: true });
      const result = await api.storageClear(items.map((f) => f.path));
      setPickedFindings(new Set());
      setPickedFiles(new Set());
      if (result.done > 0) {
        let text = `Moved ${count(result.done, "item")} to the Trash. Empty the Trash to get ${formatSize(result.bytes)} back.`;
        if (result.failed.length > 0) text += ` ${count(result.failed.length, "item")} stayed put: ${result.failed[0].reason}`;
        const sessionId = result.sessionId;
        toast({
          text,
          action: sessionId
            ? {
                label: "Undo",
                run: () =>
                  void api
                    .undoSession(sessionId)
                    .then((undone) => {
                      if (undone.failed.length > 0)
                        toast({ text: undone.failed[0].reason, error: undone.restored === 0 });
                      else
                        toast({
                          text: `Put back ${count(undone.restored, "item")}. Scan again to see ${undone.restored === 1 ? "it" : "them"} here.`,
                        });
                      void refresh();
                      void loadOverview();
                    })
                    .catch(toastError),
              }
            : undefined,
        });
      } else {
        toast({ text: result.failed[0]?.reason ?? "Nothing was moved.", error: true });
      }
      const next = await loadOverview();
      if (next?.report) await loadFolder(openFolder);
    } catch (error) {
      toastError(error);
    } finally {
      setClearing(false);
    }
  };

  if (loadFailed && !overview) {
    return (
      <PageHead title="Disk space" subtitle="Couldn't load this page. Nothing on your disk was changed.">
        <button type="button" className="btn" onClick={() => void loadOverview()}>
          Try again
        </button>
      </PageHead>
    );
  }

  const busy = scanning || !!overview?.running;
  const disk = overview?.disk ?? null;
  const used = disk ? Math.max(0, disk.total - disk.free) : 0;
  const homeBytes = report && disk ? Math.min(report.homeBytes, used) : 0;
  const percent = (part: number) => (disk && disk.total > 0 ? `${((part / disk.total) * 100).toFixed(2)}%` : "0%");

  return (
    <div className="disk">
      <PageHead title="Disk space" subtitle="See what's filling up your disk, and clear out things that rebuild themselves.">
        {(report || busy) &&
          (busy ? (
            <button type="button" className="btn" onClick={stop}>
              <Square size={14} /> Stop
            </button>
          ) : (
            <button type="button" className="btn" disabled={clearing} onClick={() => void scan()}>
              <RefreshCw size={14} /> Scan again
            </button>
          ))}
      </PageHead>

      {disk && disk.total > 0 && (
        <section className="card disk-usage" aria-label="Disk">
          <div className="row-line">
            <b>
              {formatSize(disk.free)} free of {formatSize(disk.total)}
            </b>
            <span className="faint">{report ? `Your home folder takes ${formatSize(homeBytes)}.` : "Scan to see what's using it."}</span>
          </div>
          <div className="disk-bar" role="img" aria-label={`${formatSize(used)} used, ${formatSize(disk.free)} free`}>
            {homeBytes > 0 && <span className="disk-bar-home" style={{ width: percent(homeBytes) }} />}
            <span className="disk-bar-other" style={{ width: percent(used - homeBytes) }} />
          </div>
          <div className="disk-legend faint small">
            {homeBytes > 0 ? (
              <>
                <span className="disk-legend-home">Home folder</span>
                <span className="disk-legend-other">Apps, system and other</span>
              </>
            ) : (
              <span className="disk-legend-other">Used</span>
            )}
            <span className="disk-legend-free">Free</span>
          </div>
        </section>
      )}

      {busy && (
        <section className="card disk-status" aria-label="Scan progress" data-testid="scan-status">
          <Spinner size={16} />
          <div className="row-main">
            <b>Measuring{progress ? ` · ${count(progress.files, "file")} · ${formatSize(progress.bytes)}` : "…"}</b>
            <div className="mono faint small">{progress && progress.current ? tildeForm(progress.current) : "Starting"}</div>
          </div>
        </section>
      )}

      {!report && !busy && overview && (
        <div className="card">
          <EmptyState icon={<HardDrive size={22} />} title="What's taking up space?">
            <p>
              Vantoli measures your home folder and points out caches, build files and old project packages you can clear without losing
              anything. Nothing goes unless you pick it, and whatever you pick goes to the Trash first.
            </p>
            <button type="button" className="btn btn-primary" onClick={() => void scan()}>
              Scan my disk
            </button>
          </EmptyState>
        </div>
      )}

      {report && (
        <>
          <div className="figures">
            <div className="figure">
              <span className="figure-label">Safe to clear</span>
              <b>{formatSize(totalBytes(findings))}</b>
              <span className="faint small">
                {findings.length > 0 ? count(findings.length, "cache or build folder", "caches and build folders") : "Nothing worth clearing"}
              </span>
            </div>
            <div className="figure">
              <span className="figure-label">Large files</span>
              <b>{formatSize(totalBytes(bigFiles))}</b>
              <span className="faint small">{bigFiles.length > 0 ? `${count(bigFiles.length, "file")} over 100 MB` : "No files over 100 MB"}</span>
            </div>
            <div className="figure">
              <span className="figure-label">Still in the Trash</span>
              <b>{formatSize(overview?.inTrash.bytes ?? 0)}</b>
              <span className="faint small">
                {(overview?.inTrash.items ?? 0) > 0 ? (
                  <>
                    Empty it to get this back.{" "}
                    <button type="button" className="link-btn" onClick={() => api.openTrash().catch(toastError)}>
                      Open Trash
                    </button>
                  </>
                ) : (
                  "Nothing Vantoli moved is waiting there"
                )}
              </span>
            </div>
          </div>

          <section className="card" aria-label="Safe to clear">
            <div className="disk-card-head">
              <h3>Safe to clear</h3>
              <span className="faint">Apps and tools make these again when they need them.</span>
            </div>
            {presentGroups.length > 1 && (
              <Segmented
                label="Filter"
                value={filter}
                onChange={(next) => {
                  setFilter(next);
                  setPickedFindings(new Set());
                }}
                options={[{ value: "all" as const, label: "All" }, ...presentGroups.map((g) => ({ value: g.id, label: g.label }))]}
              />
            )}
            {shownFindings.length === 0 ? (
              <EmptyState icon={<HardDrive size={22} />} title="Nothing to clear">
                No big caches, build files or forgotten project packages turned up.
              </EmptyState>
            ) : (
              <PickList
                label="Findings"
                items={shownFindings}
                picked={pickedFindings}
                onPick={setPickedFindings}
                hint="Pick what to clear"
                clearing={clearing}
                onClear={() => void clear(shownFindings.filter((f) => pickedFindings.has(f.path)), false)}
              >
                {shownFindings.map((finding) => (
                  <FindingRow
                    key={finding.path}
                    finding={finding}
                    picked={pickedFindings.has(finding.path)}
                    onToggle={() => setPickedFindings((current) => toggled(current, finding.path))}
                  />
                ))}
              </PickList>
            )}
          </section>

          {bigFiles.length > 0 && (
            <section className="card" aria-label="Large files">
              <div className="disk-card-head">
                <h3>Large files</h3>
                <span className="faint">Your own files over 100 MB. Only you know if you still need them.</span>
              </div>
              <PickList
                label="Large files list"
                items={bigFiles}
                picked={pickedFiles}
                onPick={setPickedFiles}
                hint="Pick files you no longer need"
                clearing={clearing}
                onClear={() => void clear(bigFiles.filter((f) => pickedFiles.has(f.path)), true)}
              >
                {bigFiles.map((file) => (
                  <LargeFileRow
                    key={file.path}
                    file={file}
                    picked={pickedFiles.has(file.path)}
                    onToggle={() => setPickedFiles((current) => toggled(current, file.path))}
                  />
                ))}
              </PickList>
            </section>
          )}

          {folderView && report && <FolderCard view={folderView} onOpen={setOpenFolder} />}

          <p className="faint small" data-testid="scan-summary">
            Measured {relativeTime(report.finishedAt)}, {count(report.files, "file")} in{" "}
            {report.seconds < 1 ? "under a second" : `${Math.round(report.seconds)} s`}.
            {report.notMeasured.length > 0 ? ` Not counted: ${report.notMeasured.join(", ")}.` : ""}
          </p>
        </>
      )}
    </div>
  );
}
