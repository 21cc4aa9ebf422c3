// The page's own persistent state: three local-storage keys.
export const THEME_KEY = "vantoli.theme";
export const PREFS_TAB_KEY = "vantoli.prefs.tab";
export const UPDATE_DISMISSED_KEY = "vantoli.update.dismissed";

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage can be switched off; the page then simply forgets.
  }
}
