// Preferences › General: the folders looked after, how much is done without asking, appearance, start and pause.
import { FolderPlus, Minus } from "lucide-react";
import { api } from "../../api/commands";
import type { ThemeChoice } from "../../api/types";
import { ChoiceCards, PathText, Segmented, Switch } from "../../components/ui";
import { tildeForm } from "../../lib/format";
import { applyTheme, normaliseTheme } from "../../lib/theme";
import { useLoaded } from "../../state/loaded";
import { useToasts } from "../../state/toasts";
import { Group, Row } from "./controls";
import { addPickedFolder, type SettingsEditor } from "./settings";
import { PREF_MODES } from "./tabs";

export function GeneralTab({ editor }: { editor: SettingsEditor }) {
  const { settings: s, change, persist } = editor;
  const { toastError } = useToasts();
  const autostart = useLoaded(api.getAutostart, false);

  return (
    <>
      <Group
        title="Folders Vantoli looks after"
        text="New files that land here are sorted into the right place. Folders inside them move as a whole — what's inside is never rearranged."
      >
        {s.watched.map((folder) => (
          <div key={folder} className="pref-item">
            <span className="mono">
              <PathText path={tildeForm(folder)} />
            </span>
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
        <button type="button" className="btn" onClick={() => void addPickedFolder(editor, "watched").catch(toastError)}>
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
          checked={autostart.value}
          onChange={(on) => void api.setAutostart(on).then(autostart.set).catch(toastError)}
        />
      </Row>
      <Row title="Pause" text="Vantoli keeps an eye on your folders but moves nothing until you resume.">
        <Switch label="Pause" checked={s.paused} onChange={(paused) => void change({ paused })} />
      </Row>
    </>
  );
}
