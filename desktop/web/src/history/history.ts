import type { HistoryEntry } from "@/services/types";

export const HISTORY_KEY = "lv.history";
export const HISTORY_LIMIT = 500;

function isStringArray(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((v) => typeof v === "string");
}

function isMetrics(value: unknown): value is Record<string, number | null> {
  return (
    typeof value === "object" &&
    value !== null &&
    !Array.isArray(value) &&
    Object.values(value).every((v) => v === null || typeof v === "number")
  );
}

/** An entry the screens can show as data; anything else in storage is dropped. */
export function isHistoryEntry(value: unknown): value is HistoryEntry {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const e = value as Record<string, unknown>;
  return (
    typeof e.id === "string" &&
    typeof e.name === "string" &&
    typeof e.type === "string" &&
    isStringArray(e.methods) &&
    typeof e.input === "string" &&
    typeof e.output === "string" &&
    (e.thumb === null || typeof e.thumb === "string") &&
    isMetrics(e.metrics) &&
    isStringArray(e.warnings) &&
    typeof e.time === "string"
  );
}

export function loadHistory(): HistoryEntry[] {
  try {
    const text = window.localStorage.getItem(HISTORY_KEY);
    if (text === null) return [];
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter(isHistoryEntry) : [];
  } catch {
    return [];
  }
}

export function saveHistory(entries: HistoryEntry[]): void {
  try {
    window.localStorage.setItem(HISTORY_KEY, JSON.stringify(entries.slice(0, HISTORY_LIMIT)));
  } catch {
    // The list on screen stays updated; the stored list keeps its previous value.
  }
}

/** The new entry first, replacing an older entry with the same id. */
export function addEntry(entries: HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [entry, ...entries.filter((e) => e.id !== entry.id)];
}

export function removeEntry(entries: HistoryEntry[], id: string): HistoryEntry[] {
  return entries.filter((e) => e.id !== id);
}

/**
 * The thumbnail path to show, only when it names the kept thumbnail of this job
 * (<cache>/thumbs/<id>.jpg): any other stored path is data the asset scope never granted.
 */
export function thumbPath(entry: HistoryEntry): string | null {
  const thumb = entry.thumb;
  if (typeof thumb !== "string") return null;
  const tail = thumb.split(/[\\/]/).slice(-2);
  return tail.length === 2 && tail[0] === "thumbs" && tail[1] === `${entry.id}.jpg` ? thumb : null;
}
