import { roundHalfUp } from "@/services/format";
import type { Region } from "@/services/types";

export const MAX_AREAS = 8;
export const MIN_SIDE = 0.01;
export const SEEK_STEP = 0.5;
// The frame's shape until the video's metadata tells its own.
export const DEFAULT_RATIO = 16 / 9;
// Arrow keys move or resize a focused area by a step of the picture; with Shift by a larger one.
export const KEY_STEP = 0.01;
export const KEY_STEP_LARGE = 0.1;

export type Point = { x: number; y: number };

export function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

/** Pointer offset within the frame as fractions, each clamped to [0, 1]. */
export function pointerFraction(clientX: number, clientY: number, rect: { left: number; top: number; width: number; height: number }): Point {
  return {
    x: rect.width > 0 ? clamp((clientX - rect.left) / rect.width, 0, 1) : 0,
    y: rect.height > 0 ? clamp((clientY - rect.top) / rect.height, 0, 1) : 0,
  };
}

export function roundRegions(regions: Region[]): Region[] {
  return regions.map((r) => r.map((v) => roundHalfUp(v, 4)) as Region);
}

export type DragKind = "draw" | "move" | "resize";

export interface Drag {
  kind: DragKind;
  index: number;
  start: Point;
  origin: Region;
}

/** The area a drag gives with the pointer at `p`. */
export function dragArea(drag: Drag, p: Point): Region {
  const { start, origin } = drag;
  const [ox, oy, ow, oh] = origin;
  switch (drag.kind) {
    case "draw":
      return [Math.min(start.x, p.x), Math.min(start.y, p.y), Math.abs(p.x - start.x), Math.abs(p.y - start.y)];
    case "move":
      return [clamp(ox + p.x - start.x, 0, 1 - ow), clamp(oy + p.y - start.y, 0, 1 - oh), ow, oh];
    case "resize":
      return [ox, oy, clamp(ow + p.x - start.x, MIN_SIDE, 1 - ox), clamp(oh + p.y - start.y, MIN_SIDE, 1 - oy)];
  }
}

/** The offset an arrow key stands for, or null for any other key. */
export function arrowStep(key: string, large: boolean): Point | null {
  const d = large ? KEY_STEP_LARGE : KEY_STEP;
  switch (key) {
    case "ArrowLeft":
      return { x: -d, y: 0 };
    case "ArrowRight":
      return { x: d, y: 0 };
    case "ArrowUp":
      return { x: 0, y: -d };
    case "ArrowDown":
      return { x: 0, y: d };
    default:
      return null;
  }
}

/** A move or resize by an offset from the keyboard, within the same bounds as a drag. */
export function nudgeArea(kind: "move" | "resize", area: Region, step: Point): Region {
  return dragArea({ kind, index: -1, start: { x: 0, y: 0 }, origin: area }, step);
}

export function replaceAt(regions: Region[], index: number, area: Region): Region[] {
  return regions.map((r, i) => (i === index ? area : r));
}

/** After a drawing ends, an area narrower or lower than the smallest side is dropped. */
export function finishDraw(regions: Region[], index: number): Region[] {
  const area = regions[index];
  if (!area || (area[2] >= MIN_SIDE && area[3] >= MIN_SIDE)) return regions;
  return regions.filter((_, i) => i !== index);
}

/** The video's duration once its metadata is known, 0 before. */
export function knownDuration(duration: number): number {
  return Number.isFinite(duration) && duration > 0 ? duration : 0;
}

export function seekTime(wanted: number, duration: number): number {
  return clamp(Number.isFinite(wanted) ? wanted : 0, 0, knownDuration(duration));
}
