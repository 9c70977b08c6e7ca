import { roundHalfUp } from "@/services/format";
import type { JobOptions, MediaType, ProbeRecord, Region } from "@/services/types";

export interface JobSettings {
  imageMethods: string[];
  audioMethods: string[];
  videoMethods: string[];
  videoFormat: "original" | "lossless";
  intensity: number;
  target: string;
  format: "lossless" | "original";
  methodEps: Record<string, number>;
}

export function defaultJobSettings(): JobSettings {
  return {
    imageMethods: ["glaze"],
    audioMethods: ["harmony"],
    videoMethods: ["glaze", "harmony"],
    videoFormat: "original",
    intensity: 0.05,
    target: "",
    format: "lossless",
    methodEps: {},
  };
}

export const EPS_MIN = 0.01;
export const EPS_MAX = 0.2;
export const EPS_STEP = 0.01;
export const TARGET_MAX = 40;

/** Slider values are stored at two decimals, halves up. */
export function roundEps(value: number): number {
  return roundHalfUp(value, 2);
}

export function epsText(value: number): string {
  return `ε ${value.toFixed(2)}`;
}

export function methodsFor(type: string | undefined, settings: JobSettings): string[] {
  if (type === "audio") return settings.audioMethods;
  if (type === "video") return settings.videoMethods;
  return settings.imageMethods;
}

/** Ticking appends, so each list keeps the order in which the user ticked. */
export function toggleMethod(list: string[], id: string, on: boolean): string[] {
  const without = list.filter((m) => m !== id);
  return on ? [...without, id] : without;
}

const VIDEO_PICTURE_METHODS = ["glaze", "nightshade", "vanish"];

export type ReadyCounts = Record<MediaType, number>;

/** Media types with ready files but no usable methods, in the order image, audio, video. */
export function missingMethods(counts: ReadyCounts, settings: JobSettings): MediaType[] {
  const missing: MediaType[] = [];
  if (counts.image > 0 && settings.imageMethods.length === 0) missing.push("image");
  if (counts.audio > 0 && settings.audioMethods.length === 0) missing.push("audio");
  if (counts.video > 0 && !settings.videoMethods.some((m) => VIDEO_PICTURE_METHODS.includes(m))) missing.push("video");
  return missing;
}

const TARGET_RULE = /^[\p{L}\p{N} _-]*$/u;

export function targetAllowed(target: string): boolean {
  return [...target].length <= TARGET_MAX && TARGET_RULE.test(target);
}

export function targetPlaceholder(settings: JobSettings): string {
  return settings.imageMethods.length === 1 && settings.imageMethods[0] === "glaze"
    ? "Target style, e.g. cubist"
    : "Target concept, e.g. cat";
}

export function protectLabel(count: number): string {
  return `Protect ${count} ${count === 1 ? "file" : "files"}`;
}

export function filesLabel(count: number): string {
  return count === 0 ? "Protect files" : protectLabel(count);
}

/** The job options of one file, as sent with `protect`. */
export function buildJobOptions(record: ProbeRecord, settings: JobSettings, regions: Region[] | undefined): JobOptions {
  const type = record.type as MediaType;
  const methods = [...methodsFor(type, settings)];
  const options: JobOptions = {
    type,
    methods,
    format: type === "video" ? settings.videoFormat : settings.format,
    intensity: settings.intensity,
    target: settings.target,
  };
  const overrides = Object.entries(settings.methodEps).filter(
    ([id, value]) => methods.includes(id) && value !== settings.intensity,
  );
  if (overrides.length > 0) options.intensities = Object.fromEntries(overrides);
  if (type === "video" && methods.includes("vanish") && regions && regions.length > 0) {
    options.regions = regions.map((r) => [...r] as Region);
  }
  return options;
}
