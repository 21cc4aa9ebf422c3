// Preferences › Rules & limits: the user's rules, what Vantoli learned, and what it must never touch.
import { useState } from "react";
import { FolderPlus, Minus, Plus, Trash2, X } from "lucide-react";
import { api } from "../../api/commands";
import type { FolderChoice, Habit, LearnedPreference, Rule } from "../../api/types";
import { PathText } from "../../components/ui";
import { count, crumbs, relativeTime, tildeForm } from "../../lib/format";
import { useConfirm } from "../../state/dialogs";
import { useLoaded } from "../../state/loaded";
import { useStatus } from "../../state/status";
import { useToasts } from "../../state/toasts";
import { ChipList, fromParty, Group, keyLabel, normaliseExtension } from "./controls";
import { useAiStatus } from "./optional";
import { addPickedFolder, type SettingsEditor } from "./settings";

export function RulesTab({ editor }: { editor: SettingsEditor }) {
  const { settings: s, change } = editor;
  const { refresh } = useStatus();
  const { toast, toastError } = useToasts();
  const confirm = useConfirm();
  const aiReady = !!useAiStatus()?.available;
  const { value: rules, set: setRules } = useLoaded<Rule[]>(api.rules, []);
  const learnedList = useLoaded<LearnedPreference[]>(api.preferences, []);
  const habitsList = useLoaded<Habit[]>(api.habits, []);
  const choicesList = useLoaded<FolderChoice[]>(api.folderChoices, []);
  const neverList = useLoaded<string[]>(api.neverList, []);
  const { value: learned, set: setLearned } = learnedList;
  const { value: habits, set: setHabits } = habitsList;
  const { value: choices, set: setChoices } = choicesList;
  const { value: never, set: setNever } = neverList;
  const [ruleText, setRuleText] = useState("");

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
    try {
      await api.resetLearning();
      setLearned([]);
      toast({ text: "Learned habits cleared." });
    } catch (error) {
      toastError(error);
    }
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

  // "Nothing yet" only once every list has answered, so it never flashes before them.
  const allLoaded = [learnedList, habitsList, choicesList, neverList].every((l) => l.loaded);
  const learnedEmpty = allLoaded && never.length + habits.length + choices.length + learned.length === 0;

  return (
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
                Files with <b>{rule.keyword}</b> in their name or text go to {crumbs(rule.dest)}
              </span>
              <span className="faint small block">
                A statement or payslip only by its name or heading, not a payment it lists
              </span>
            </span>
            <button
              type="button"
              className="icon-btn"
              title="Delete rule"
              aria-label="Delete rule"
              onClick={() =>
                void api
                  .deleteRule(rule.id)
                  .then(() => setRules((list) => list.filter((r) => r.id !== rule.id)))
                  .catch(toastError)
              }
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
                onClick={() =>
                  void api
                    .setNever([key], false)
                    .then(() => setNever((list) => list.filter((k) => k !== key)))
                    .catch(toastError)
                }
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
                  void api
                    .setHabits([habit.key], false)
                    .then(() => setHabits((list) => list.filter((h) => h.key !== habit.key)))
                    .catch(toastError)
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
              <span className="mono">
                <PathText path={tildeForm(choice.path)} />
              </span>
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
                  .catch(toastError)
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
                onClick={() =>
                  void api
                    .deletePreference(pref.id)
                    .then(() => setLearned((list) => list.filter((p) => p.id !== pref.id)))
                    .catch(toastError)
                }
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
            <span className="mono">
              <PathText path={tildeForm(folder)} />
            </span>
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
        <button type="button" className="btn" onClick={() => void addPickedFolder(editor, "protectedPaths").catch(toastError)}>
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
  );
}
