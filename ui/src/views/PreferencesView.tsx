// Preferences: the settings record and what Vantoli has learned, one tab at a
// time. Each tab reads what it shows; this shell keeps the record and the tab.
import { useCallback, useState, type ReactNode } from "react";
import { useCoreEvent } from "../api/hooks";
import { PageHead } from "../components/ui";
import { PREFS_TAB_KEY, readStored, writeStored } from "../lib/storage";
import { AboutTab } from "./preferences/AboutTab";
import { AlertsTab } from "./preferences/AlertsTab";
import { CleanupTab } from "./preferences/CleanupTab";
import { GeneralTab } from "./preferences/GeneralTab";
import { OrganizingTab } from "./preferences/OrganizingTab";
import { RulesTab } from "./preferences/RulesTab";
import { useSettingsEditor, type SettingsEditor } from "./preferences/settings";
import { SmartTab } from "./preferences/SmartTab";
import { PREF_TABS, tabOrFirst } from "./preferences/tabs";

const PANELS: Record<string, (props: { editor: SettingsEditor }) => ReactNode> = {
  general: GeneralTab,
  organizing: OrganizingTab,
  smart: SmartTab,
  cleanup: CleanupTab,
  rules: RulesTab,
  alerts: AlertsTab,
  about: AboutTab,
};

const SUBTITLE = "Everything Vantoli does happens on this computer. Nothing is uploaded.";

export function PreferencesView() {
  const editor = useSettingsEditor();
  const [tab, setTab] = useState(() => tabOrFirst(readStored(PREFS_TAB_KEY)));

  const chooseTab = useCallback((id: string) => {
    const next = tabOrFirst(id);
    setTab(next);
    writeStored(PREFS_TAB_KEY, next);
  }, []);
  useCoreEvent("vantoli://preferences", (payload) => {
    if (typeof payload === "string") chooseTab(payload);
  });

  if (!editor) return <PageHead title="Preferences" subtitle={SUBTITLE} />;

  const current = PREF_TABS.find((t) => t.id === tab) ?? PREF_TABS[0];
  const Panel = PANELS[current.id];
  return (
    <div className="preferences">
      <PageHead title="Preferences" subtitle={SUBTITLE} />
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
          <Panel editor={editor} />
        </section>
      </div>
    </div>
  );
}
