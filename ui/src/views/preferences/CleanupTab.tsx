// Preferences › Cleanup: duplicates, old installers, the archive and the Trash.
import { FolderOpen } from "lucide-react";
import { api } from "../../api/commands";
import { PathText, Switch } from "../../components/ui";
import { tildeForm } from "../../lib/format";
import { useToasts } from "../../state/toasts";
import { Group, NumberField, Row } from "./controls";
import type { SettingsEditor } from "./settings";

export function CleanupTab({ editor }: { editor: SettingsEditor }) {
  const { settings: s, change, persist } = editor;
  const { toastError } = useToasts();
  return (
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
          <span className="mono">
            <PathText path={tildeForm(s.archiveDir)} />
          </span>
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
  );
}
