// What the steps of the first run offer and the choices they carry forward:
// the folders, how much may happen by itself, the date folders and start at
// log-in, then which of the preview's proposals the first tidy-up carries out.
import type { DateLayout, OrganizeMode, Proposal, SuggestedFolder } from "../../api/types";
import { count } from "../../lib/format";

export const ONBOARDING_MODES: { id: OrganizeMode; title: string; text: string }[] = [
  {
    id: "review",
    title: "Review everything",
    text: "Vantoli suggests, you approve each move. Later you can tell it to always move some kinds of file.",
  },
  {
    id: "balanced",
    title: "Balanced",
    text: "Recommended. Recognized files move automatically. Uncertain suggestions wait for your approval. You can undo moves.",
  },
  {
    id: "automatic",
    title: "Mostly automatic",
    text: "Moves more files automatically, including less certain matches. Choose this if you are comfortable checking History afterward.",
  },
];

export const DATE_LAYOUTS: { id: DateLayout; label: string; example: string; text: string }[] = [
  {
    id: "smart",
    label: "Smart",
    example: "Invoices/Amazon/2026 · Screenshots/2026-09",
    text: "Follows the folders you already have; otherwise picks what suits each type.",
  },
  { id: "flat", label: "No dates", example: "Invoices/Amazon · Screenshots", text: "One folder per type, no date sub-folders." },
  { id: "year", label: "Year", example: "Invoices/Amazon/2026 · Screenshots/2026", text: "Every destination gets a year folder." },
  {
    id: "year_month",
    label: "Year → Month",
    example: "Invoices/Amazon/2026/09 · Screenshots/2026/09",
    text: "Every destination gets year and month folders.",
  },
];

export const STEP_NAMES = ["Welcome", "Choose folders", "Automation", "Preview"];

// The choices of steps 1 and 2 that the preview and the end of setup use.
export interface SetupChoices {
  folders: SuggestedFolder[];
  chosen: string[];
  mode: OrganizeMode;
  layout: DateLayout;
  autostart: boolean;
}

// What the steps that edit the choices are given.
export interface ChoiceStepProps {
  choices: SetupChoices;
  onChange: (update: (choices: SetupChoices) => SetupChoices) => void;
  onBack: () => void;
  onNext: () => void;
}

export const FIRST_CHOICES: SetupChoices = { folders: [], chosen: [], mode: "balanced", layout: "smart", autostart: true };

// The suggested folders as they arrive, the recommended ones chosen.
export function withSuggestedFolders(choices: SetupChoices, found: SuggestedFolder[]): SetupChoices {
  return { ...choices, folders: found, chosen: found.filter((f) => f.recommended).map((f) => f.path) };
}

export function withFolderToggled(choices: SetupChoices, path: string): SetupChoices {
  const chosen = choices.chosen.includes(path) ? choices.chosen.filter((p) => p !== path) : [...choices.chosen, path];
  return { ...choices, chosen };
}

// A folder the user picked: chosen, and listed when it was not offered.
export function withFolderAdded(choices: SetupChoices, path: string, name: string): SetupChoices {
  if (choices.chosen.includes(path)) return choices;
  const listed = choices.folders.some((f) => f.path === path);
  return {
    ...choices,
    folders: listed ? choices.folders : [...choices.folders, { path, name, recommended: false }],
    chosen: [...choices.chosen, path],
  };
}

// What becomes of the cleanup suggestions after setup: with copies set aside
// by themselves, saying that nothing is archived without the user would be untrue.
const ALREADY_FILED = "Already filed — moved to Cleanup as a duplicate";

// What became of the files the first tidy-up did not move: one already filed
// there waits in Cleanup as a duplicate, any other is named with its reason.
export function notMovedNote(failed: { reason: string }[]): string {
  const filed = failed.filter((f) => f.reason === ALREADY_FILED).length;
  const others = failed.filter((f) => f.reason !== ALREADY_FILED);
  const parts: string[] = [];
  if (filed === 1) parts.push("1 file was already filed there — it waits in Cleanup as a duplicate.");
  else if (filed > 1) parts.push(`${count(filed, "file")} were already filed there — they wait in Cleanup as duplicates.`);
  if (others.length > 0) {
    const said = others[0].reason.trim().replace(/\.$/, "");
    // "It is open…" reads on after the colon; "PDF…" keeps its capitals.
    const reason = /^[A-Z][a-z]/.test(said) ? said.charAt(0).toLowerCase() + said.slice(1) : said;
    parts.push(`${count(others.length, "file")} couldn't be moved: ${reason}.`);
  }
  return parts.join(" ");
}

export function cleanupSentence(suggestions: number, setAsideAlone: boolean): string {
  const found = count(suggestions, "cleanup suggestion");
  if (!setAsideAlone) return `${found} will wait in Cleanup — nothing is archived without you.`;
  return `${found}: exact copies and zips you've already unpacked go to the archive by themselves, the rest wait in Cleanup — nothing is deleted.`;
}

// The preview's ticks: which proposals the first tidy-up carries out, and
// which ones the user unticked, whose files are set aside for good when setup
// ends (ticking one again takes it back).
export interface Ticks {
  selected: Set<string>;
  unticked: Set<string>;
}

export const NO_TICKS: Ticks = { selected: new Set(), unticked: new Set() };

export function initiallySelected(proposals: Proposal[]): Set<string> {
  return new Set(proposals.filter((p) => p.kind === "organize" && p.confidence >= 75).map((p) => p.id));
}

export function firstTicks(proposals: Proposal[]): Ticks {
  return { selected: initiallySelected(proposals), unticked: new Set() };
}

export function toggledTick(ticks: Ticks, id: string): Ticks {
  const selected = new Set(ticks.selected);
  const unticked = new Set(ticks.unticked);
  if (selected.delete(id)) unticked.add(id);
  else {
    selected.add(id);
    unticked.delete(id);
  }
  return { selected, unticked };
}
