export const SETTINGS_KEY = "lv.settings";

export interface StoredSettings {
  outDir: string | null;
  [key: string]: unknown;
}

export function loadSettings(): StoredSettings {
  let stored: unknown = {};
  try {
    const text = window.localStorage.getItem(SETTINGS_KEY);
    if (text !== null) stored = JSON.parse(text);
  } catch {
    stored = {};
  }
  const settings: StoredSettings = { outDir: null };
  if (stored && typeof stored === "object" && !Array.isArray(stored)) Object.assign(settings, stored);
  // A stored folder is only used when it is a text; anything else means the default.
  if (typeof settings.outDir !== "string" || settings.outDir === "") settings.outDir = null;
  return settings;
}

export function saveSettings(settings: StoredSettings): void {
  try {
    window.localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // Dropped: the choice lasts until the app is closed.
  }
}
