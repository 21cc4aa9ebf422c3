// Preferences › Notifications: reminders, move notifications and the file manager's menu.
import { api } from "../../api/commands";
import type { PermissionState } from "../../api/types";
import { Switch } from "../../components/ui";
import { useLoaded } from "../../state/loaded";
import { useToasts } from "../../state/toasts";
import { Row } from "./controls";
import { loadPermission } from "./optional";
import type { SettingsEditor } from "./settings";

export function AlertsTab({ editor }: { editor: SettingsEditor }) {
  const { settings: s, change, showStored } = editor;
  const { toastError } = useToasts();
  const { value: permission, set: setPermission } = useLoaded<PermissionState | null>(loadPermission, null);
  const askPermission = async () => {
    try {
      setPermission(await api.enableNotifications());
    } catch (error) {
      toastError(error);
    }
  };
  return (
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
            showStored({ finderMenu: on });
            api.setFinderMenu(on).catch(toastError);
          }}
        />
      </Row>
    </>
  );
}
