// The settings record as Preferences edits it: a change shows at once, and the
// record the core stored replaces it once saved.
import { useEffect, useRef, useState } from "react";
import { api } from "../../api/commands";
import { pickFolder } from "../../api/shell";
import type { Settings } from "../../api/types";
import { useStatus } from "../../state/status";
import { useToasts } from "../../state/toasts";

export interface SettingsEditor {
  settings: Settings;
  // Shows `patch` and saves the record; with `save` false the change waits for persist()
  // (a number being typed, a slider held).
  change: (patch: Partial<Settings>, save?: boolean) => Promise<void>;
  persist: () => Promise<void>;
  // Shows a setting the core stores by itself, without sending the record.
  showStored: (patch: Partial<Settings>) => void;
}

// Null until the record is first read.
export function useSettingsEditor(): SettingsEditor | null {
  const { version } = useStatus();
  const { toastError } = useToasts();
  const [settings, setSettings] = useState<Settings | null>(null);
  const settingsRef = useRef<Settings | null>(null);
  // Saves go out one after another: the core may run two calls in either
  // order, and each sends the whole record, so an older record could land last.
  const saveQueue = useRef<Promise<void>>(Promise.resolve());
  const savesWaiting = useRef(0);
  // A change on screen that is saved later.
  const unsaved = useRef(false);

  const show = (next: Settings) => {
    settingsRef.current = next;
    setSettings(next);
  };

  useEffect(() => {
    api
      .settings()
      .then((loaded) => {
        // A reload while the user's own change is on its way would show the older record.
        if (savesWaiting.current === 0 && !unsaved.current) {
          settingsRef.current = loaded;
          setSettings(loaded);
        }
      })
      .catch(toastError);
  }, [version, toastError]);

  if (!settings) return null;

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

  const showStored = (patch: Partial<Settings>) => {
    if (settingsRef.current) show({ ...settingsRef.current, ...patch });
  };

  return { settings, change, persist: () => persist(), showStored };
}

// Asks for a folder and adds it to `key`, unless it is there already.
export async function addPickedFolder(editor: SettingsEditor, key: "watched" | "protectedPaths"): Promise<void> {
  const folder = await pickFolder({ existing: true });
  const list = editor.settings[key];
  if (folder && !list.includes(folder)) await editor.change({ [key]: [...list, folder] });
}
