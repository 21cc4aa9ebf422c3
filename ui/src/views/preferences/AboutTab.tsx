// Preferences › Updates & help: the version, updates, reports, the legal texts and the install count.
import { useState } from "react";
import { api } from "../../api/commands";
import type { AppInfo } from "../../api/types";
import { Switch } from "../../components/ui";
import { useLoaded } from "../../state/loaded";
import { offerUpdate, openLegal, openReport } from "../../state/overlays";
import { useToasts } from "../../state/toasts";
import { Row } from "./controls";
import type { SettingsEditor } from "./settings";

export function AboutTab({ editor }: { editor: SettingsEditor }) {
  const { settings: s, change } = editor;
  const { toast, toastError } = useToasts();
  const info = useLoaded<AppInfo | null>(api.appInfo, null).value;
  const [checking, setChecking] = useState(false);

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
  return (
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
  );
}
