// Preferences › Updates & help: the version, updates, reports, the legal texts and the install count.
import { useState } from "react";
import { api } from "../../api/commands";
import { Switch } from "../../components/ui";
import { NOTHING_SENT, UPDATES_FROM_SYSTEM, useAppInfo } from "../../state/appInfo";
import { offerUpdate, openLegal, openReport } from "../../state/overlays";
import { useToasts } from "../../state/toasts";
import { Row } from "./controls";
import type { SettingsEditor } from "./settings";

export function AboutTab({ editor }: { editor: SettingsEditor }) {
  const { settings: s, change } = editor;
  const { toast, toastError } = useToasts();
  const { info, sendsNothing: offline } = useAppInfo();
  const [checking, setChecking] = useState(false);

  const checkUpdates = async () => {
    if (offline) {
      toast({ text: UPDATES_FROM_SYSTEM, report: false });
      return;
    }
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
        text={
          offline
            ? UPDATES_FROM_SYSTEM
            : "New versions are checked for automatically and offered in a small popup. Updates are signed and verified before they install."
        }
      >
        <button type="button" className="btn" disabled={checking} onClick={() => void checkUpdates()}>
          {checking ? "Checking…" : "Check for updates"}
        </button>
      </Row>
      <Row
        title="Something not working?"
        text={
          offline
            ? "Write down what happened; this copy can't send it, so copy the report or save it as a file to pass it on."
            : "Tell us what happened. It goes straight to the Vantoli team with the app and system version."
        }
      >
        <button type="button" className="btn" onClick={() => openReport({ kind: "problem" })}>
          Report a problem…
        </button>
      </Row>
      <Row
        title="Ideas or thoughts?"
        text={
          offline
            ? "What you like, what's confusing, what you wish Vantoli did — copy it or save it as a file to pass it on."
            : "What you like, what's confusing, what you wish Vantoli did. Every message is read."
        }
      >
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
          offline
            ? NOTHING_SENT
            : "At most once a day: a random install number, the app version and the system version. Never file names, folders or contents."
        }
      >
        <Switch
          label="Count my install anonymously"
          checked={offline ? false : s.shareUsage}
          disabled={offline}
          onChange={(shareUsage) => void change({ shareUsage })}
        />
      </Row>
    </>
  );
}
