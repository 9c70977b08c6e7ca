import { describe, expect, it } from "vitest";
import type { AddonEntry, GpuRecord } from "@/services/types";
import { blockers, gpuLine, leadingNumber, memoryGb, needsMoreMemory, stepLabel } from "./gpu";

const gpu = (patch: Partial<GpuRecord>): GpuRecord => ({ name: "RTX 4070", driver: "581.57", memoryMb: 8192, computeCap: "8.9", ...patch });
const DRIVER = "Update your NVIDIA driver to version 580 or newer first.";
const OLD = "This graphics card is older than the RTX 20 series and is not supported.";

describe("blockers", () => {
  it.each([
    ["driver 580.00", { driver: "580.00" }, []],
    ["driver 579.99", { driver: "579.99" }, [DRIVER]],
    ["a driver that is no number", { driver: "unknown" }, []],
    ["a driver with leading blanks", { driver: "  470.1 beta" }, [DRIVER]],
    ["compute capability 7.5", { computeCap: "7.5" }, []],
    ["compute capability 6.1", { computeCap: "6.1" }, [OLD]],
    ["no compute capability", { computeCap: null }, []],
    ["both", { driver: "400", computeCap: "5.0" }, [DRIVER, OLD]],
  ])("%s", (_, patch, expected) => {
    expect(blockers(gpu(patch))).toEqual(expected);
  });

  it.each([
    ["581.57", 581.57],
    [" 12abc", 12],
    ["abc", null],
    ["", null],
  ])("leadingNumber(%j) = %j", (text, n) => {
    expect(leadingNumber(text)).toBe(n);
  });
});

describe("memory and labels", () => {
  const entry = (vramGb: number | null) => ({ vramGb }) as AddonEntry;
  it("notes an entry that needs more memory than the card has", () => {
    expect(needsMoreMemory(entry(8.5), memoryGb(gpu({})))).toBe(false);
    expect(needsMoreMemory(entry(9), memoryGb(gpu({})))).toBe(true);
    expect(needsMoreMemory(entry(9), memoryGb(gpu({ memoryMb: null })))).toBe(false);
    expect(needsMoreMemory(entry(null), 8)).toBe(false);
  });

  it("writes the GPU line", () => {
    expect(gpuLine(gpu({}))).toBe("RTX 4070 · 8 GB · driver 581.57");
    expect(gpuLine(gpu({ memoryMb: 0 }))).toBe("RTX 4070 · driver 581.57");
  });

  it("names install steps, and unknown steps by their id", () => {
    expect(stepLabel("weights")).toBe("Downloading the model weights");
    expect(stepLabel("verify")).toBe("verify");
  });
});
