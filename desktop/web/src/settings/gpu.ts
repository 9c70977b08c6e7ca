import type { AddonEntry, GpuRecord } from "@/services/types";
import { roundHalfUp } from "@/services/format";

export const GPU_REQUIREMENT = "GPU methods need Windows with an NVIDIA graphics card.";
export const MIN_DRIVER_VERSION = 580;
export const MIN_COMPUTE_CAPABILITY = 7.5;

export const INSTALL_STEP_LABELS: Record<string, string> = {
  start: "Starting",
  python: "Getting Python",
  bundle: "Getting the method's code",
  venv: "Setting up",
  packages: "Installing PyTorch and other packages",
  weights: "Downloading the model weights",
};

/** The longest decimal number at the start of a text (blanks skipped), or null. */
export function leadingNumber(text: string | null | undefined): number | null {
  if (typeof text !== "string") return null;
  const match = /^\s*(\d+(?:\.\d+)?|\.\d+)/.exec(text);
  return match ? Number(match[1]) : null;
}

export function memoryGb(gpu: GpuRecord): number | null {
  return typeof gpu.memoryMb === "number" && gpu.memoryMb !== 0 ? gpu.memoryMb / 1024 : null;
}

export function gpuLine(gpu: GpuRecord): string {
  const memory = memoryGb(gpu);
  let line = gpu.name;
  if (memory !== null) line += ` · ${roundHalfUp(memory, 0)} GB`;
  return `${line} · driver ${gpu.driver}`;
}

export function blockers(gpu: GpuRecord): string[] {
  const lines: string[] = [];
  const driver = leadingNumber(gpu.driver);
  if (driver !== null && driver < MIN_DRIVER_VERSION) {
    lines.push(`Update your NVIDIA driver to version ${MIN_DRIVER_VERSION} or newer first.`);
  }
  const cap = leadingNumber(gpu.computeCap);
  if (gpu.computeCap != null && cap !== null && cap < MIN_COMPUTE_CAPABILITY) {
    lines.push("This graphics card is older than the RTX 20 series and is not supported.");
  }
  return lines;
}

export function downloadBytes(entry: AddonEntry): number {
  return (entry.bundleBytes || 0) + (entry.wheelBytes || 0) + (entry.weightBytes || 0);
}

export function needsMoreMemory(entry: AddonEntry, memory: number | null): boolean {
  return memory !== null && typeof entry.vramGb === "number" && memory + 0.5 < entry.vramGb;
}

export function stepLabel(step: string): string {
  return INSTALL_STEP_LABELS[step] ?? step;
}
