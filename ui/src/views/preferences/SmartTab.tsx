// Preferences › Smart features: on-device AI, text in images, dates, names and privacy mode.
import { api } from "../../api/commands";
import { Switch } from "../../components/ui";
import { useLoaded } from "../../state/loaded";
import { aiUnavailableRow, useAiStatus } from "./optional";
import { Row } from "./controls";
import type { SettingsEditor } from "./settings";

export function SmartTab({ editor }: { editor: SettingsEditor }) {
  const { settings: s, change } = editor;
  const ai = useAiStatus();
  const aiReady = !!ai?.available;
  const unavailable = aiUnavailableRow(ai);
  const caps = useLoaded<{ ocr: boolean; finderMenu: boolean } | null>(api.capabilities, null).value;
  return (
    <>
      <Row
        title={
          <>
            On-device AI{" "}
            <span className={`pill ${aiReady ? "pill-high" : "pill-low"}`}>{aiReady ? ai?.engine || "Ready" : unavailable.badge}</span>
          </>
        }
        text={
          aiReady
            ? "Reads files Vantoli can't place and suggests one of your folders (“this is a boarding pass → Travel”), and understands rules in your own words. It runs on this computer — nothing is uploaded. Its suggestions wait in Review."
            : unavailable.text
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
  );
}
