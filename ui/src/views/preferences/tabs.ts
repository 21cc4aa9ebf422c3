// The tabs of Preferences and the three ways of working offered in General.
import { Bell, Brain, HelpCircle, ListChecks, Settings2, Shield, Sparkles, type LucideIcon } from "lucide-react";
import type { OrganizeMode } from "../../api/types";

export interface PrefTab {
  id: string;
  label: string;
  blurb: string;
  intro: string;
  icon: LucideIcon;
}

export const PREF_TABS: PrefTab[] = [
  {
    id: "general",
    label: "General",
    blurb: "Folders, how much it does",
    intro: "Which folders Vantoli looks after, and how much it may do without asking.",
    icon: Settings2,
  },
  { id: "organizing", label: "Organizing", blurb: "Date folders, names", intro: "How sorted files are named and arranged.", icon: ListChecks },
  {
    id: "smart",
    label: "Smart features",
    blurb: "AI, text in images",
    intro: "How Vantoli understands what's inside your files — all on this computer.",
    icon: Brain,
  },
  {
    id: "cleanup",
    label: "Cleanup",
    blurb: "Duplicates, the archive",
    intro: "Duplicates and clutter are set aside in the archive, never deleted.",
    icon: Sparkles,
  },
  {
    id: "rules",
    label: "Rules & limits",
    blurb: "Your rules, what it learned",
    intro: "Tell Vantoli where things go, see what it learned, and mark what it must never touch.",
    icon: Shield,
  },
  {
    id: "alerts",
    label: "Notifications",
    blurb: "Alerts, right-click menu",
    intro: "How Vantoli tells you what it did, and where you can reach it.",
    icon: Bell,
  },
  {
    id: "about",
    label: "Updates & help",
    blurb: "Version, report a problem",
    intro: "Keep Vantoli up to date, or tell us when something isn't right.",
    icon: HelpCircle,
  },
];

export function tabOrFirst(id: string | null): string {
  return PREF_TABS.some((t) => t.id === id) ? id! : PREF_TABS[0].id;
}

export const PREF_MODES: { id: OrganizeMode; title: string; text: string; threshold: number }[] = [
  {
    id: "review",
    title: "Review everything",
    text: "Nothing moves until you approve it in Review, except kinds of file you've told it to always move.",
    threshold: 101,
  },
  { id: "balanced", title: "Balanced", text: "Moves files it's sure about (75%+). Unsure ones wait for you. Recommended.", threshold: 75 },
  {
    id: "automatic",
    title: "Mostly automatic",
    text: "Also moves files it's fairly sure about (60%+). Fewer questions.",
    threshold: 60,
  },
];
