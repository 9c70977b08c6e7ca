export type MediaType = "image" | "audio" | "video";

export interface ProbeRecord {
  event?: string;
  path?: string;
  type?: MediaType;
  ext?: string;
  size?: number;
  width?: number;
  height?: number;
  megapixels?: number;
  seconds?: number;
  error?: string;
  code?: string;
}

/** A probe call's outcome: its records, or the rejection it ended with. */
export type ProbeAnswer = { records: ProbeRecord[] } | { error: unknown };

export interface AppInfo {
  methods: unknown;
  os: string;
  version: string;
}

export interface ProtectResult {
  output: string;
  thumb: string | null;
}

export type Region = [number, number, number, number];

export interface JobOptions {
  type: MediaType;
  methods: string[];
  intensity: number;
  intensities?: Record<string, number>;
  regions?: Region[];
  target: string;
  format: "lossless" | "original";
}

export interface GpuRecord {
  computeCap: string | null;
  driver: string;
  memoryMb: number | null;
  name: string;
}

export interface GpuReport {
  gpus: GpuRecord[];
  supported: boolean;
}

export interface AddonEntry {
  id: string;
  name: string;
  installed: boolean;
  bundleBytes: number;
  wheelBytes: number;
  weightBytes: number;
  vramGb: number | null;
  license: string;
  licenses: { name: string; url: string }[];
}

export interface AddonCatalog {
  installing: boolean;
  methods: AddonEntry[];
  published: boolean;
  supported?: boolean;
}

export interface HistoryEntry {
  id: string;
  name: string;
  type: string;
  methods: string[];
  input: string;
  output: string;
  thumb: string | null;
  metrics: Record<string, number | null>;
  warnings: string[];
  time: string;
}
