import type { ProbeAnswer } from "@/services/types";

export type ViewMode = "compare" | "slider" | "protected" | "original";

export const FILE_NOT_FOUND = "file not found";

/**
 * Whether one probed file is there. Only a file that is not found is missing: the engine's
 * probe refuses some files the app itself wrote (a lossless FFV1 video), yet they exist.
 */
export function presentFrom(answer: ProbeAnswer): boolean {
  if ("error" in answer) return false;
  const record = Array.isArray(answer.records) ? answer.records[0] : undefined;
  if (!record || typeof record !== "object") return true;
  return record.error !== FILE_NOT_FOUND;
}

export const MIN_SCALE = 1;
export const MAX_SCALE = 8;

export interface ZoomState {
  s: number;
  x: number;
  y: number;
}

/** Every change of scale goes through here; back at 1 the image is recentred. */
export function proposeScale(state: ZoomState, proposed: number): ZoomState {
  const s = Math.min(MAX_SCALE, Math.max(MIN_SCALE, Number.isFinite(proposed) ? proposed : state.s));
  return s === 1 ? { s, x: 0, y: 0 } : { s, x: state.x, y: state.y };
}

export function wheelScale(s: number, deltaY: number): number {
  return s * Math.exp(-deltaY / 300);
}

export function metricText(value: number | null): string {
  return value === null ? "—" : String(value);
}

export function splitFromPointer(clientX: number, left: number, width: number): number {
  if (width <= 0) return 50;
  return Math.min(100, Math.max(0, ((clientX - left) / width) * 100));
}

export function isMkv(output: string): boolean {
  return output.toLowerCase().endsWith(".mkv");
}

/** The neighbour an arrow key moves to: left is the newer entry, right the older. */
export function neighbour(ids: string[], id: string, key: string): string | null {
  const at = ids.indexOf(id);
  if (at < 0) return null;
  if (key === "ArrowLeft" && at > 0) return ids[at - 1];
  if (key === "ArrowRight" && at < ids.length - 1) return ids[at + 1];
  return null;
}
