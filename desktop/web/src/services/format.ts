import type { ProbeRecord } from "./types";

/** The last piece of a path, split at every slash and every backslash. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

const SIZE_UNITS = ["B", "KB", "MB", "GB"] as const;

/** Rounds halves up at a number of decimals, avoiding the binary drift of x * 10^d. */
export function roundHalfUp(value: number, decimals: number): number {
  const factor = 10 ** decimals;
  const scaled = Number((value * factor).toPrecision(12));
  return Math.floor(scaled + 0.5) / factor;
}

export function formatSize(bytes: number): string {
  let n = bytes;
  let unit = 0;
  while (n >= 1024 && unit < SIZE_UNITS.length - 1) {
    n /= 1024;
    unit += 1;
  }
  const shown = unit === 0 || n >= 100 ? String(roundHalfUp(n, 0)) : String(roundHalfUp(n, 1));
  return `${shown} ${SIZE_UNITS[unit]}`;
}

/** "m:ss" of whole seconds; minutes are never wrapped into hours. */
function minutesSeconds(t: number): string {
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, "0")}`;
}

/** "m:ss" rounded up to whole seconds. */
export function formatClock(seconds: number): string {
  return minutesSeconds(Math.ceil(seconds));
}

/** The player clock: both parts rounded down, and 0:00 for a time that is not finite. */
export function formatPlayerTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  return minutesSeconds(Math.floor(seconds));
}

function present(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value !== 0;
}

export function probeSummary(record: ProbeRecord): string {
  const parts: string[] = [];
  if (present(record.width) && present(record.height)) parts.push(`${record.width}×${record.height}`);
  if (present(record.seconds)) parts.push(formatClock(record.seconds));
  if (present(record.size)) parts.push(formatSize(record.size));
  return parts.join(" · ");
}

export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error && err.message) return err.message;
  if (err && typeof err === "object" && "message" in err) {
    const message = (err as { message: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return "Something went wrong";
}

/** Local date and time in the system's locale format. */
export function formatLocalTime(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? iso : date.toLocaleString();
}
