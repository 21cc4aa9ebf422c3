// Preferences › Organizing: how sorted files are named and arranged.
import type { DateLayout } from "../../api/types";
import { Segmented, Switch } from "../../components/ui";
import { DATE_LAYOUTS } from "../onboarding/choices";
import { Group, NumberField, Row } from "./controls";
import type { SettingsEditor } from "./settings";

export function OrganizingTab({ editor }: { editor: SettingsEditor }) {
  const { settings: s, change, persist } = editor;
  const layout = DATE_LAYOUTS.find((l) => l.id === s.dateLayout) ?? DATE_LAYOUTS[0];
  return (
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
        <div className="example">
          <span className="faint small">For example</span>
          <span className="mono">{layout.example}</span>
          <span className="faint small">{layout.text}</span>
        </div>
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
  );
}
