// Light, dark or following the system; the entry page's inline script has
// already set data-theme before this module loads, so nothing flashes.
import type { ThemeChoice } from "../api/types";
import { readStored, THEME_KEY, writeStored } from "./storage";

const DARK_QUERY = "(prefers-color-scheme: dark)";
let current: ThemeChoice = "auto";
let watching: MediaQueryList | null = null;

function systemPrefersDark(): boolean {
  try {
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

function paint() {
  const shown = current === "auto" ? (systemPrefersDark() ? "dark" : "light") : current;
  document.documentElement.setAttribute("data-theme", shown);
}

export function normaliseTheme(value: unknown): ThemeChoice {
  return value === "light" || value === "dark" ? value : "auto";
}

export function applyTheme(choice: unknown, remember = true) {
  current = normaliseTheme(choice);
  if (remember) writeStored(THEME_KEY, current);
  paint();
  if (!watching) {
    try {
      watching = window.matchMedia(DARK_QUERY);
      watching.addEventListener("change", () => {
        if (current === "auto") paint();
      });
    } catch {
      watching = null;
    }
  }
}

export function applyStoredTheme() {
  applyTheme(readStored(THEME_KEY) ?? "auto", false);
}
