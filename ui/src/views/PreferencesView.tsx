// Preferences: the settings record and what Vantoli has learned, in tabs.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import {
  Bell,
  Brain,
  FolderPlus,
  HelpCircle,
  ListChecks,
  Minus,
  Plus,
  Settings2,
  Shield,
  Sparkles,
  Trash2,
  X,
  FolderOpen,
  type LucideIcon,
} from "lucide-react";
import { api } from "../api/commands";
import { useCoreEvent } from "../api/hooks";
import { pickFolder } from "../api/shell";
import type {
  AiStatus,
  AppInfo,
  DateLayout,
  FolderChoice,
  Habit,
  LearnedPreference,
  OrganizeMode,
  PermissionState,
  Rule,
  Settings,
  ThemeChoice,
} from "../api/types";
import { ChoiceCards, PageHead, Segmented, Switch } from "../components/ui";
import { count, crumbs, relativeTime, tildeForm } from "../lib/format";
import { PREFS_TAB_KEY, readStored, writeStored } from "../lib/storage";
import { splitKey } from "../lib/texts";
import { applyTheme, normaliseTheme } from "../lib/theme";
import { useConfirm } from "../state/dialogs";
import { offerUpdate, openLegal, openReport } from "../state/overlays";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";
import { DATE_LAYOUTS } from "./Onboarding";

export interface PrefTab {
  id: string;
  label: string;
  blurb: string;
  intro: string;
  icon: LucideIcon;
}

export const PREF_TABS: PrefTab[] = [
  {
    id: "general",
    label: "General",
    blurb: "Folders, how much it does",
    intro: "Which folders Vantoli looks after, and how much it may do without asking.",
    icon: Settings2,
  },
  { id: "organizing", label: "Organizing", blurb: "Date folders, names", intro: "How sorted files are named and arranged.", icon: ListChecks },
  {
    id: "smart",
    label: "Smart features",
    blurb: "AI, text in images",
    intro: "How Vantoli understands what's inside your files — all on this computer.",
    icon: Brain,
  },
  {
    id: "cleanup",
    label: "Cleanup",
    blurb: "Duplicates, the archive",
    intro: "Duplicates and clutter are set aside in the archive, never deleted.",
    icon: Sparkles,
  },
  {
    id: "rules",
    label: "Rules & limits",
    blurb: "Your rules, what it learned",
    intro: "Tell Vantoli where things go, see what it learned, and mark what it must never touch.",
    icon: Shield,
  },
  {
    id: "alerts",
    label: "Notifications",
    blurb: "Alerts, right-click menu",
    intro: "How Vantoli tells you what it did, and where you can reach it.",
    icon: Bell,
  },
  {
    id: "about",
    label: "Updates & help",
    blurb: "Version, report a problem",
    intro: "Keep Vantoli up to date, or tell us when something isn't right.",
    icon: HelpCircle,
  },
];

export function tabOrFirst(id: string | null): string {
  return PREF_TABS.some((t) => t.id === id) ? id! : PREF_TABS[0].id;
}

export const PREF_MODES: { id: OrganizeMode; title: string; text: string; threshold: number }[] = [
  {
    id: "review",
    title: "Review everything",
    text: "Nothing moves until you approve it in Review, except kinds of file you've told it to always move.",
    threshold: 101,
  },
  { id: "balanced", title: "Balanced", text: "Moves files it's sure about (75%+). Unsure ones wait for you. Recommended.", threshold: 75 },
  {
    id: "automatic",
    title: "Mostly automatic",
    text: "Also moves files it's fairly sure about (60%+). Fewer questions.",
    threshold: 60,
  },
];

// A typed number is never below the field's minimum; the maximum only limits the field.
export function raiseToMinimum(text: string, min: number): number {
  const value = Number(text);
  return Number.isFinite(value) && text.trim() !== "" ? Math.max(min, value) : min;
}

// File types are kept without a leading dot and in lower case.
export function normaliseExtension(text: string): string {
  return text.trim().replace(/^\.+/, "").toLowerCase();
}

function Row({ title, text, children }: { title: ReactNode; text?: ReactNode; children?: ReactNode }) {
  return (
    <div className="pref-row">
      <div className="pref-text">
        <b>{title}</b>
        {text && <p>{text}</p>}
      </div>
      {children && <div className="pref-control">{children}</div>}
    </div>
  );
}

function Group({ title, text, children }: { title: string; text?: ReactNode; children: ReactNode }) {
  return (
    <div className="pref-group">
      <div className="pref-text">
        <b>{title}</b>
        {text && <p>{text}</p>}
      </div>
      <div className="pref-stack">{children}</div>
    </div>
  );
}

function NumberField({
  value,
  min,
  max,
  unit,
  label,
  onChange,
  onCommit,
}: {
  value: number;
  min: number;
  max: number;
  unit: string;
  label: string;
  onChange: (value: number) => void;
  onCommit: () => void;
}) {
  return (
    <span className="number-field">
      <input
        type="number"
        aria-label={label}
        min={min}
        max={max}
        value={value}
        onChange={(e) => onChange(raiseToMinimum(e.target.value, min))}
        onBlur={onCommit}
      />
      <span className="faint">{unit}</span>
    </span>
  );
}

function ChipList({
  values,
  placeholder,
  normalise = (t) => t.trim(),
  onChange,
  label,
}: {
  values: string[];
  placeholder: string;
  normalise?: (text: string) => string;
  onChange: (values: string[]) => void;
  label: string;
}) {
  const [text, setText] = useState("");
  const add = () => {
    const value = normalise(text);
    if (value && !values.includes(value)) onChange([...values, value]);
    setText("");
  };
  return (
    <div className="chip-list">
      {values.map((v) => (
        <span key={v} className="chip mono">
          {v}
          <button type="button" className="chip-remove" aria-label={`Remove ${v}`} onClick={() => onChange(values.filter((x) => x !== v))}>
            <X size={11} />
          </button>
        </span>
      ))}
      <input
        className="chip-input"
        aria-label={label}
        placeholder={placeholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            add();
          }
        }}
        onBlur={add}
      />
    </div>
  );
}

function keyLabel(key: string): { category: string; party: string } {
  const [category, party] = splitKey(key);
  return { category, party };
}

export function PreferencesView() {
  const { version, refresh } = useStatus();
  const { toast, toastError } = useToasts();
  const confirm = useConfirm();
  const [tab, setTab] = useState(() => tabOrFirst(readStored(PREFS_TAB_KEY)));
  const [settings, setSettings] = useState<Settings | null>(null);
  const settingsRef = useRef<Settings | null>(null);
  const [rules, setRules] = useState<Rule[]>([]);
  const [learned, setLearned] = useState<LearnedPreference[]>([]);
  const [autostart, setAutostartFlag] = useState(false);
  const [habits, setHabits] = useState<Habit[]>([]);
  const [choices, setChoices] = useState<FolderChoice[]>([]);
  const [never, setNever] = useState<string[]>([]);
  const [caps, setCaps] = useState<{ ocr: boolean; finderMenu: boolean } | null>(null);
  const [permission, setPermission] = useState<PermissionState | null>(null);
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [ai, setAi] = useState<AiStatus | null>(null);
  const [ruleText, setRuleText] = useState("");
  const [checking, setChecking] = useState(false);

  const show = (next: Settings) => {
    settingsRef.current = next;
    setSettings(next);
  };
  // Saves go out one after another: the core may run two calls in either
  // order, and each sends the whole record, so an older record could land last.
  const saveQueue = useRef<Promise<void>>(Promise.resolve());
  const savesWaiting = useRef(0);
  // A change on screen that is saved later (a number being typed, a slider held).
  const unsaved = useRef(false);

  useEffect(() => {
    // Failures of these three reach the page's global error toast.
    void api.settings().then((loaded) => {
      // A reload while the user's own change is on its way would show the older record.
      if (savesWaiting.current === 0 && !unsaved.current) show(loaded);
    });
    void api.rules().then(setRules);
    void api.preferences().then(setLearned);
    api.getAutostart().then(setAutostartFlag).catch(() => {});
    api.habits().then(setHabits).catch(() => {});
    api.folderChoices().then(setChoices).catch(() => {});
    api.neverList().then(setNever).catch(() => {});
    api.capabilities().then(setCaps).catch(() => {});
    api.notificationPermission().then(setPermission).catch(() => {});
    api.appInfo().then(setInfo).catch(() => {});
    api.aiStatus().then(setAi).catch(() => {});
  }, [version]);

  const chooseTab = useCallback((id: string) => {
    const next = tabOrFirst(id);
    setTab(next);
    writeStored(PREFS_TAB_KEY, next);
  }, []);
  useCoreEvent("vantoli://preferences", (payload) => {
    if (typeof payload === "string") chooseTab(payload);
  });

  // Shows the change at once, then the record as the core stored it.
  const change = async (patch: Partial<Settings>, save = true) => {
    const current = settingsRef.current;
    if (!current) return;
    const merged = { ...current, ...patch } as Settings;
    show(merged);
    if (!save) {
      unsaved.current = true;
      return;
    }
    await persist(merged);
  };
  const persist = (record: Settings | null = settingsRef.current): Promise<void> => {
    if (!record) return Promise.resolve();
    unsaved.current = false;
    savesWaiting.current += 1;
    const run = saveQueue.current.then(async () => {
      try {
        const stored = await api.saveSettings(record);
        // Only the last save's answer is shown; a newer record is already on screen.
        if (savesWaiting.current === 1 && !unsaved.current) show(stored);
      } catch (error) {
        toastError(error);
      } finally {
        savesWaiting.current -= 1;
      }
    });
    saveQueue.current = run;
    return run;
  };

  if (!settings) return <PageHead title="Preferences" subtitle="Everything Vantoli does happens on this computer. Nothing is uploaded." />;

  const s = settings;
  const current = PREF_TABS.find((t) => t.id === tab) ?? PREF_TABS[0];
  const aiReady = !!ai?.available;
  const askPermission = async () => {
    try {
      setPermission(await api.enableNotifications());
    } catch (error) {
      toastError(error);
    }
  };

  const addFolderTo = async (key: "watched" | "protectedPaths") => {
    try {
      const folder = await pickFolder();
      if (folder && !s[key].includes(folder)) await change({ [key]: [...s[key], folder] });
    } catch (error) {
      toastError(error);
    }
  };

  const addRule = async () => {
    const text = ruleText.trim();
    if (!text) return;
    try {
      const rule = await api.addRule(text);
      setRules((list) => [...list, rule]);
      setRuleText("");
      toast({ text: `Got it — files mentioning “${rule.keyword}” go to ${tildeForm(rule.dest)}.` });
    } catch (error) {
      toastError(error);
    }
  };

  const forgetCorrections = async () => {
    const ok = await confirm({
      message: "Forget every destination Vantoli has learned from your corrections?",
      title: "Reset learned habits",
      kind: "warning",
      okLabel: "Reset",
    });
    if (!ok) return;
    await api.resetLearning();
    setLearned([]);
    toast({ text: "Learned habits cleared." });
  };

  const lookAgain = async () => {
    try {
      const released = await api.forgetIgnored();
      toast({ text: released === 0 ? "No skipped files." : `Vantoli will look at ${count(released, "skipped file")} again.` });
      await refresh();
    } catch (error) {
      toastError(error);
    }
  };

  const checkUpdates = async () => {
    setChecking(true);
    try {
      const update = await api.checkUpdate();
      if (update) offerUpdate(update);
      else toast({ text: `You're up to date — Vantoli ${info?.version ?? ""}.` });
    } catch (error) {
      toastError(error);
    } finally {
      setChecking(false);
    }
  };

  const learnedEmpty = never.length + habits.length + choices.length + learned.length === 0;
  const fromParty = (party: string) => (party ? ` from ${party}` : "");

  const panels: Record<string, ReactNode> = {
    general: (
      <>
        <Group
          title="Folders Vantoli looks after"
          text="New files that land here are sorted into the right place. Folders inside them move as a whole — what's inside is never rearranged."
        >
          {s.watched.map((folder) => (
            <div key={folder} className="pref-item">
              <span className="mono">{tildeForm(folder)}</span>
              <button
                type="button"
                className="icon-btn"
                title="Stop looking after this folder"
                aria-label="Stop looking after this folder"
                onClick={() => void change({ watched: s.watched.filter((w) => w !== folder) })}
              >
                <Minus size={15} />
              </button>
            </div>
          ))}
          <button type="button" className="btn" onClick={() => void addFolderTo("watched")}>
            <FolderPlus size={14} /> Add a folder
          </button>
        </Group>
        <Group
          title="How much Vantoli does by itself"
          text="Vantoli always understands every file. This decides when it may move one without asking you."
        >
          <ChoiceCards
            label="How much Vantoli does by itself"
            options={PREF_MODES}
            value={s.mode}
            onChange={(m) => void change({ mode: m.id, autoThreshold: m.threshold })}
          />
          <details className="collapsible">
            <summary>Fine-tune</summary>
            <Row
              title="Moves files by itself when"
              text={s.autoThreshold > 100 ? "Never — everything waits in Review" : `${s.autoThreshold}% sure or more`}
            >
              <input
                type="range"
                aria-label="Moves files by itself when"
                min={60}
                max={101}
                value={s.autoThreshold}
                onChange={(e) => void change({ autoThreshold: Number(e.target.value) }, false)}
                onPointerUp={() => void persist()}
                onKeyUp={() => void persist()}
              />
            </Row>
            <Row title="Asks you about files from" text={`Below ${s.reviewThreshold}% sure, files are left where they are`}>
              <input
                type="range"
                aria-label="Asks you about files from"
                min={30}
                max={90}
                value={s.reviewThreshold}
                onChange={(e) => void change({ reviewThreshold: Number(e.target.value) }, false)}
                onPointerUp={() => void persist()}
                onKeyUp={() => void persist()}
              />
            </Row>
          </details>
        </Group>
        <Row title="Appearance" text="Auto follows your computer's light or dark setting, and switches when it does.">
          <Segmented<ThemeChoice>
            label="Appearance"
            value={normaliseTheme(s.theme)}
            onChange={(theme) => {
              applyTheme(theme);
              void change({ theme });
            }}
            options={[
              { value: "auto", label: "Auto" },
              { value: "light", label: "Light" },
              { value: "dark", label: "Dark" },
            ]}
          />
        </Row>
        <Row title="Start when I log in" text="Vantoli waits quietly in the top bar and sorts new files as they arrive.">
          <Switch
            label="Start when I log in"
            checked={autostart}
            onChange={(on) => void api.setAutostart(on).then(setAutostartFlag)}
          />
        </Row>
        <Row title="Pause" text="Vantoli keeps an eye on your folders but moves nothing until you resume.">
          <Switch label="Pause" checked={s.paused} onChange={(paused) => void change({ paused })} />
        </Row>
      </>
    ),
    organizing: (
      <>
        <Group
          title="Date folders"
          text="Whether sorted files go into year or month folders. The date comes from the file itself (invoice date, when a photo was taken) or when it last changed."
        >
          <Segmented<DateLayout>
            label="Date folders"
            value={s.dateLayout}
            onChange={(dateLayout) => void change({ dateLayout })}
            options={DATE_LAYOUTS.map((l) => ({ value: l.id, label: l.label }))}
          />
          {(() => {
            const layout = DATE_LAYOUTS.find((l) => l.id === s.dateLayout) ?? DATE_LAYOUTS[0];
            return (
              <div className="example">
                <span className="faint small">For example</span>
                <span className="mono">{layout.example}</span>
                <span className="faint small">{layout.text}</span>
              </div>
            );
          })()}
        </Group>
        <Row
          title="Give vague files better names"
          text="“scan00034.pdf” becomes “2026-09-29_Amazon_Invoice.pdf”. The original name stays searchable."
        >
          <Switch label="Give vague files better names" checked={s.renameFiles} onChange={(renameFiles) => void change({ renameFiles })} />
        </Row>
        <Row
          title="Sales and purchases"
          text="For your own business: invoices you issue go to Finance/Sales/<customer>, invoices you receive to Finance/Purchases/<vendor> (once there's more than one from them)."
        >
          <Switch
            label="Sales and purchases"
            checked={s.splitSalesPurchases}
            onChange={(splitSalesPurchases) => void change({ splitSalesPurchases })}
          />
        </Row>
        <Row
          title="Move folders too"
          text="Folders are moved as a whole, never rearranged inside. Code projects and folders on the Desktop always ask first."
        >
          <Switch label="Move folders too" checked={s.organizeFolders} onChange={(organizeFolders) => void change({ organizeFolders })} />
        </Row>
        <Row
          title="Sort messy folders"
          text="Catch-all folders like “images”, “New Folder” or “WhatsApp Images” are opened and their files sorted one by one. Named collections stay together."
        >
          <Switch label="Sort messy folders" checked={s.sortMessyFolders} onChange={(sortMessyFolders) => void change({ sortMessyFolders })} />
        </Row>
        <Row title="Leave folders I'm working in" text="A folder with anything changed in this many days stays where it is.">
          <NumberField
            label="Leave folders I'm working in"
            value={s.folderQuietDays}
            min={1}
            max={90}
            unit="days"
            onChange={(folderQuietDays) => void change({ folderQuietDays }, false)}
            onCommit={() => void persist()}
          />
        </Row>
        <Row title="Wait for downloads to finish" text="New files are left alone for this long, so downloads and syncs can complete.">
          <NumberField
            label="Wait for downloads to finish"
            value={s.stabilitySecs}
            min={5}
            max={3600}
            unit="seconds"
            onChange={(stabilitySecs) => void change({ stabilitySecs }, false)}
            onCommit={() => void persist()}
          />
        </Row>
      </>
    ),
    smart: (
      <>
        <Row
          title={
            <>
              On-device AI{" "}
              <span className={`pill ${aiReady ? "pill-high" : "pill-low"}`}>{aiReady ? ai?.engine || "Ready" : "Not available"}</span>
            </>
          }
          text={
            aiReady
              ? "Reads files Vantoli can't place and suggests one of your folders (“this is a boarding pass → Travel”), and understands rules in your own words. It runs on this computer — nothing is uploaded. Its suggestions wait in Review."
              : `${ai ? ai.reason || "Not available" : "Checking…"}. Vantoli works fully without it.`
          }
        >
          <Switch label="On-device AI" checked={s.useAi && aiReady} onChange={(useAi) => void change({ useAi })} />
        </Row>
        <Row
          title={
            <>
              Read text in images and scans{" "}
              {s.privacyMode ? (
                <span className="pill pill-low">Off in privacy mode</span>
              ) : caps?.ocr ? (
                <span className="pill pill-high">On</span>
              ) : (
                <span className="pill pill-low">Not available</span>
              )}
            </>
          }
          text="Screenshots, scanned PDFs and photographed documents are understood by the text in them. It all happens on this computer — nothing is uploaded."
        />
        <Row
          title="Find dates in documents I already have"
          text="Also reads Documents and Desktop — slowly, in the background — for expiry, renewal, warranty and due dates, so they show in Bills & renewals. Only reads; nothing there is moved."
        >
          <Switch
            label="Find dates in documents I already have"
            checked={s.readExistingDates && !s.privacyMode}
            onChange={(readExistingDates) => void change({ readExistingDates })}
          />
        </Row>
        <Row
          title="Recognise companies, schools, banks and people"
          text="When files clearly belong to one (its registered name, or a person named on several of their documents), Vantoli makes its folder and keeps everything about it together. Your own name never gets a folder."
        >
          <Switch
            label="Recognise companies, schools, banks and people"
            checked={s.autoInstitutions}
            onChange={(autoInstitutions) => void change({ autoInstitutions })}
          />
        </Row>
        <Row
          title="Privacy mode"
          text="Don't read inside documents at all. Vantoli then sorts by file type, name and photo details only — less smart, but nothing is read."
        >
          <Switch label="Privacy mode" checked={s.privacyMode} onChange={(privacyMode) => void change({ privacyMode })} />
        </Row>
      </>
    ),
    cleanup: (
      <>
        <Row
          title="Set aside duplicates and unpacked zips by themselves"
          text="Only exact copies (byte for byte) and zips whose every file is already unpacked next to them. They go to the archive — nothing is deleted."
        >
          <Switch
            label="Set aside duplicates and unpacked zips by themselves"
            checked={s.autoCleanup}
            onChange={(autoCleanup) => void change({ autoCleanup })}
          />
        </Row>
        <Row title="Suggest removing old installers after" text="Installers (.deb, .AppImage…) older than this show up in Cleanup.">
          <NumberField
            label="Suggest removing old installers after"
            value={s.staleDays}
            min={1}
            max={365}
            unit="days"
            onChange={(staleDays) => void change({ staleDays }, false)}
            onCommit={() => void persist()}
          />
        </Row>
        <Group
          title="The archive"
          text="Where duplicates and old files go instead of being deleted. Everything there can be put back from History."
        >
          <div className="pref-item">
            <span className="mono">{tildeForm(s.archiveDir)}</span>
            <button type="button" className="btn" onClick={() => api.reveal(s.archiveDir).catch(toastError)}>
              <FolderOpen size={14} /> Show
            </button>
          </div>
        </Group>
        <Row
          title="Allow moving things to the Trash"
          text="Off by default. Needed to empty the archive or clear space from Disk space, and Vantoli still asks every time. While it's off, nothing Vantoli does can ever remove a file."
        >
          <Switch label="Allow moving things to the Trash" checked={s.allowTrash} onChange={(allowTrash) => void change({ allowTrash })} />
        </Row>
      </>
    ),
    rules: (
      <>
        <Group
          title="Your rules"
          text={
            "Say where things go, in your own words. Rules come before everything else." +
            (aiReady && s.useAi ? " The on-device AI understands free-form wording too." : "")
          }
        >
          <form
            className="field-row"
            onSubmit={(e) => {
              e.preventDefault();
              void addRule();
            }}
          >
            <input
              aria-label="New rule"
              placeholder="e.g. Anything about Dalmoro goes in my Dalmoro folder"
              value={ruleText}
              onChange={(e) => setRuleText(e.target.value)}
            />
            <button type="submit" className="btn btn-primary" disabled={!ruleText.trim()}>
              <Plus size={14} /> Add rule
            </button>
          </form>
          {rules.map((rule) => (
            <div key={rule.id} className="pref-item">
              <span>
                “{rule.text}”
                <span className="faint small block">
                  Files mentioning <b>{rule.keyword}</b> go to {crumbs(rule.dest)}
                </span>
              </span>
              <button
                type="button"
                className="icon-btn"
                title="Delete rule"
                aria-label="Delete rule"
                onClick={() => void api.deleteRule(rule.id).then(() => setRules((list) => list.filter((r) => r.id !== rule.id)))}
              >
                <Trash2 size={15} />
              </button>
            </div>
          ))}
        </Group>
        <Group
          title="What Vantoli has learned"
          text="What you told it in Review (“Always move these”, “Never move these”), folder choices, and where you corrected it. One correction is a hint; two make it automatic."
        >
          {never.map((key) => {
            const { category, party } = keyLabel(key);
            return (
              <div key={`never-${key}`} className="pref-item" data-testid="learned-never">
                <span>
                  Never move {category}
                  {fromParty(party)}
                </span>
                <button
                  type="button"
                  className="icon-btn"
                  title="Allow again"
                  aria-label="Allow again"
                  onClick={() => void api.setNever([key], false).then(() => setNever((list) => list.filter((k) => k !== key)))}
                >
                  <X size={15} />
                </button>
              </div>
            );
          })}
          {habits.map((habit) => {
            const { category, party } = keyLabel(habit.key);
            return (
              <div key={`habit-${habit.key}`} className="pref-item" data-testid="learned-habit">
                <span>
                  Always sort {category}
                  {fromParty(party)} by itself
                </span>
                <button
                  type="button"
                  className="icon-btn"
                  title="Stop doing this by itself"
                  aria-label="Stop doing this by itself"
                  onClick={() =>
                    void api.setHabits([habit.key], false).then(() => setHabits((list) => list.filter((h) => h.key !== habit.key)))
                  }
                >
                  <X size={15} />
                </button>
              </div>
            );
          })}
          {choices.map((choice) => (
            <div key={`choice-${choice.path}`} className="pref-item">
              <span>
                <span className="mono">{tildeForm(choice.path)}</span>
                <span className="faint small block">{choice.choice === "sort" ? "Sort what's inside" : "Keep together as one folder"}</span>
              </span>
              <button
                type="button"
                className="icon-btn"
                title="Let Vantoli decide again"
                aria-label="Let Vantoli decide again"
                onClick={() =>
                  void api
                    .setFolderChoice(choice.path, null)
                    .then(() => setChoices((list) => list.filter((c) => c.path !== choice.path)))
                }
              >
                <X size={15} />
              </button>
            </div>
          ))}
          {learned.map((pref) => {
            const { category, party } = keyLabel(pref.key);
            return (
              <div key={`pref-${pref.id}`} className="pref-item">
                <span>
                  {category}
                  {fromParty(party)} → {crumbs(pref.dest)}
                  <span className="faint small block">
                    Learning signals: {pref.hits} · {relativeTime(pref.updatedAt)}
                  </span>
                </span>
                <span className={`pill ${pref.confirmed ? "pill-high" : "pill-ask"}`}>
                  {pref.confirmed ? "Approved destination" : "Needs approval"}
                </span>
                <button
                  type="button"
                  className="icon-btn"
                  title="Forget"
                  aria-label="Forget"
                  onClick={() => void api.deletePreference(pref.id).then(() => setLearned((list) => list.filter((p) => p.id !== pref.id)))}
                >
                  <X size={15} />
                </button>
              </div>
            );
          })}
          {learnedEmpty && <p className="faint">Nothing yet. When you change a suggestion in Review, Vantoli remembers it here.</p>}
          <div className="button-row">
            {learned.length > 0 && (
              <button type="button" className="btn" onClick={() => void forgetCorrections()}>
                Forget all corrections
              </button>
            )}
            <button type="button" className="btn" onClick={() => void lookAgain()}>
              Look at skipped files again
            </button>
          </div>
        </Group>
        <Group
          title="Never touch"
          text="Vantoli already leaves hidden files, apps, and files still downloading alone. Add folders, names or file types it must never move."
        >
          {s.protectedPaths.map((folder) => (
            <div key={folder} className="pref-item">
              <span className="mono">{tildeForm(folder)}</span>
              <button
                type="button"
                className="icon-btn"
                title="Remove"
                aria-label="Remove"
                onClick={() => void change({ protectedPaths: s.protectedPaths.filter((p) => p !== folder) })}
              >
                <Minus size={15} />
              </button>
            </div>
          ))}
          <button type="button" className="btn" onClick={() => void addFolderTo("protectedPaths")}>
            <FolderPlus size={14} /> Protect a folder
          </button>
          <div className="pref-sub">
            <span className="small">File names (* matches anything)</span>
            <ChipList
              label="File names (* matches anything)"
              values={s.neverTouch}
              placeholder="e.g. draft-* or *.key"
              onChange={(neverTouch) => void change({ neverTouch })}
            />
          </div>
          <div className="pref-sub">
            <span className="small">File types</span>
            <ChipList
              label="File types"
              values={s.excludedExts}
              placeholder="e.g. psd"
              normalise={normaliseExtension}
              onChange={(excludedExts) => void change({ excludedExts })}
            />
          </div>
        </Group>
      </>
    ),
    alerts: (
      <>
        <Row
          title="Remind me about bills, renewals and expiry dates"
          text={
            permission === "denied"
              ? "Notifications are off for Vantoli in Settings — turn them on to get these reminders. They're still highlighted in Vantoli."
              : "30 days, 7 days and 1 day before, and on the day — with the amount. Unpaid bills get a reminder the day after and a week after. Click one to see it in Bills & renewals."
          }
        >
          <Switch
            label="Remind me about bills, renewals and expiry dates"
            checked={s.remindDates !== false}
            onChange={(remindDates) => {
              void change({ remindDates });
              if (remindDates && permission !== "granted") void askPermission();
            }}
          />
        </Row>
        <Row
          title="Tell me when files move"
          text={
            permission === "denied"
              ? "Notifications are off for Vantoli in Settings. Turn them on to see where files go and get date reminders."
              : permission === "unavailable"
                ? "Notifications work in the installed app."
                : "One notification per batch — click it to open the folder. Also: a file you already have, a move that failed, a folder Vantoli can't reach, and now and then a nudge (files waiting in Review, a lot to clean up, the year's tax pack) — at most one nudge a day."
          }
        >
          {s.notifyMoves && (permission === "denied" || permission === "notAsked") && (
            <button type="button" className="btn btn-primary" onClick={() => void askPermission()}>
              {permission === "denied" ? "Open Settings" : "Allow"}
            </button>
          )}
          {s.notifyMoves && permission === "granted" && (
            <button type="button" className="btn" onClick={() => api.testNotification().catch(toastError)}>
              Send a test
            </button>
          )}
          <Switch
            label="Tell me when files move"
            checked={s.notifyMoves}
            onChange={(notifyMoves) => {
              void change({ notifyMoves });
              if (notifyMoves && permission !== "granted") void askPermission();
            }}
          />
        </Row>
        <Row title="Vantoli in the file manager right-click menu" text="Right-click files or folders → “Organize with Vantoli”.">
          <Switch
            label="Vantoli in the file manager right-click menu"
            checked={s.finderMenu}
            onChange={(on) => {
              // The core stores this one itself; the record is not sent.
              if (settingsRef.current) show({ ...settingsRef.current, finderMenu: on });
              api.setFinderMenu(on).catch(toastError);
            }}
          />
        </Row>
      </>
    ),
    about: (
      <>
        <Row
          title={`Vantoli ${info?.version ?? ""}`}
          text="New versions are checked for automatically and offered in a small popup. Updates are signed and verified before they install."
        >
          <button type="button" className="btn" disabled={checking} onClick={() => void checkUpdates()}>
            {checking ? "Checking…" : "Check for updates"}
          </button>
        </Row>
        <Row title="Something not working?" text="Tell us what happened. It goes straight to the Vantoli team with the app and system version.">
          <button type="button" className="btn" onClick={() => openReport({ kind: "problem" })}>
            Report a problem…
          </button>
        </Row>
        <Row title="Ideas or thoughts?" text="What you like, what's confusing, what you wish Vantoli did. Every message is read.">
          <button type="button" className="btn" onClick={() => openReport({ kind: "feedback" })}>
            Send feedback…
          </button>
        </Row>
        <Row
          title="Privacy and terms"
          text="What Vantoli does with information (your files never leave your computer), and the terms for using it."
        >
          <button type="button" className="btn" onClick={() => openLegal("privacy")}>
            Privacy Policy
          </button>
          <button type="button" className="btn" onClick={() => openLegal("terms")}>
            Terms of Use
          </button>
        </Row>
        <Row
          title="Count my install anonymously"
          text={
            info && !info.statsEnabled
              ? "This copy doesn't send anything."
              : "At most once a day: a random install number, the app version and the system version. Never file names, folders or contents."
          }
        >
          <Switch label="Count my install anonymously" checked={s.shareUsage} onChange={(shareUsage) => void change({ shareUsage })} />
        </Row>
      </>
    ),
  };

  return (
    <div className="preferences">
      <PageHead title="Preferences" subtitle="Everything Vantoli does happens on this computer. Nothing is uploaded." />
      <div className="pref-layout">
        <div className="pref-tabs" role="tablist" aria-label="Preference sections">
          {PREF_TABS.map((t) => {
            const Icon = t.icon;
            return (
              <button
                key={t.id}
                type="button"
                role="tab"
                id={`tab-${t.id}`}
                aria-selected={t.id === current.id}
                className={`pref-tab${t.id === current.id ? " active" : ""}`}
                onClick={() => chooseTab(t.id)}
              >
                <Icon size={17} aria-hidden />
                <span>
                  <b>{t.label}</b>
                  <span className="faint small block">{t.blurb}</span>
                </span>
              </button>
            );
          })}
        </div>
        <section className="card pref-panel" role="tabpanel" aria-labelledby={`tab-${current.id}`}>
          <h2>{current.label}</h2>
          <p className="faint">{current.intro}</p>
          {panels[current.id]}
        </section>
      </div>
    </div>
  );
}
