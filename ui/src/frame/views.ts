import {
  CalendarClock,
  FileArchive,
  HardDrive,
  History,
  Home,
  Inbox,
  Search,
  Settings,
  Sparkles,
  Users,
  type LucideIcon,
} from "lucide-react";

export interface ViewEntry {
  id: string;
  label: string;
  hint: string;
  icon: LucideIcon;
  shortcut?: string;
}

export const MAIN_VIEWS: ViewEntry[] = [
  { id: "home", label: "Home", hint: "What Vantoli is doing", icon: Home, shortcut: "1" },
  { id: "review", label: "Review", hint: "Files waiting for your OK", icon: Inbox, shortcut: "2" },
  { id: "cleanup", label: "Cleanup", hint: "Duplicates and old files", icon: Sparkles, shortcut: "3" },
  { id: "history", label: "History & undo", hint: "Everything Vantoli did — undo any of it", icon: History, shortcut: "4" },
  { id: "search", label: "Find files", hint: "Search inside your files", icon: Search, shortcut: "f" },
];

export const MORE_VIEWS: ViewEntry[] = [
  { id: "storage", label: "Disk space", hint: "What's filling your disk, and what's safe to clear", icon: HardDrive, shortcut: "d" },
  {
    id: "bills",
    label: "Bills & renewals",
    hint: "Bills, renewals, expiry dates and warranties in your documents",
    icon: CalendarClock,
    shortcut: "b",
  },
  { id: "taxes", label: "Tax pack", hint: "A year's financial documents in one zip for your accountant", icon: FileArchive, shortcut: "t" },
  { id: "people", label: "People & companies", hint: "Folders per person and company", icon: Users, shortcut: "p" },
];

export const PREFERENCES_VIEW: ViewEntry = {
  id: "preferences",
  label: "Preferences",
  hint: "Preferences",
  icon: Settings,
  shortcut: ",",
};

export const ALL_VIEWS = [...MAIN_VIEWS, ...MORE_VIEWS, PREFERENCES_VIEW];

// The view a Ctrl (or Cmd) shortcut opens, by the key as the browser reports it.
export function viewForShortcut(key: string): string | null {
  const lower = key.toLowerCase();
  return ALL_VIEWS.find((v) => v.shortcut === lower)?.id ?? null;
}
