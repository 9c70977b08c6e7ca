import { describe, expect, it } from "vitest";
import { metricText, neighbour, presentFrom, proposeScale, splitFromPointer, wheelScale } from "./compare";

describe("presentFrom", () => {
  it.each([
    ["a probed file", { records: [{ type: "video" as const }] }, true],
    ["a lossless video the probe refuses", { records: [{ error: "unsupported video codec" }] }, true],
    ["a file that is not found", { records: [{ error: "file not found" }] }, false],
    ["an answer without a record", { records: [] }, true],
    ["a rejected call", { error: "file not found" }, false],
  ])("%s", (_, answer, present) => {
    expect(presentFrom(answer)).toBe(present);
  });
});

describe("zoom", () => {
  it("zooms in three times from fit to 338 %", () => {
    let z = { s: 1, x: 0, y: 0 };
    for (let i = 0; i < 3; i++) z = proposeScale(z, z.s * 1.5);
    expect(Math.round(z.s * 100)).toBe(338);
  });

  it("stays within 100 % and 800 % and recentres at 100 %", () => {
    expect(proposeScale({ s: 4, x: 30, y: -20 }, wheelScale(4, -10000)).s).toBe(8);
    expect(proposeScale({ s: 4, x: 30, y: -20 }, wheelScale(4, 10000))).toEqual({ s: 1, x: 0, y: 0 });
    expect(proposeScale({ s: 4, x: 30, y: -20 }, 2)).toEqual({ s: 2, x: 30, y: -20 });
  });
});

describe("details", () => {
  it.each([
    [null, "—"],
    [13, "13"],
    [32.8125, "32.8125"],
  ])("metric %j shows %s", (value, text) => {
    expect(metricText(value)).toBe(text);
  });

  it.each([
    ["ArrowLeft", "a", null],
    ["ArrowRight", "c", null],
    ["ArrowLeft", "b", "a"],
    ["ArrowRight", "b", "c"],
    ["Enter", "b", null],
  ])("%s on %s goes to %s", (key, id, next) => {
    expect(neighbour(["a", "b", "c"], id, key)).toBe(next);
  });

  it("clamps the split to the image", () => {
    expect(splitFromPointer(50, 100, 200)).toBe(0);
    expect(splitFromPointer(150, 100, 200)).toBe(25);
    expect(splitFromPointer(900, 100, 200)).toBe(100);
  });
});
