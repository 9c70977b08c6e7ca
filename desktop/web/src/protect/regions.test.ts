import { describe, expect, it } from "vitest";
import type { Region } from "@/services/types";
import { dragArea, finishDraw, pointerFraction, roundRegions, seekTime, type Drag } from "./regions";

const rect = { left: 100, top: 50, width: 300, height: 200 };

describe("pointer position", () => {
  it.each([
    ["a third of the width", 200, 150, [0.3333, 0.5]],
    ["beyond the bottom right", 900, 900, [1, 1]],
    ["before the top left", 0, 0, [0, 0]],
  ])("%s", (_, x, y, expected) => {
    const p = pointerFraction(x, y, rect);
    expect(roundRegions([[p.x, p.y, 0, 0]])[0].slice(0, 2)).toEqual(expected);
  });
});

describe("dragArea", () => {
  const draw = (x0: number, y0: number): Drag => ({ kind: "draw", index: 0, start: { x: x0, y: y0 }, origin: [x0, y0, 0, 0] });

  it("draws the same area towards any corner", () => {
    const forward = dragArea(draw(0.2, 0.3), { x: 0.6, y: 0.7 });
    const backward = dragArea(draw(0.6, 0.7), { x: 0.2, y: 0.3 });
    expect(roundRegions([forward])).toEqual(roundRegions([backward]));
    expect(roundRegions([forward])[0]).toEqual([0.2, 0.3, 0.4, 0.4]);
  });

  it.each([
    ["a move stops at the right edge", { kind: "move", origin: [0.5, 0.2, 0.3, 0.3] }, { x: 0.9, y: 0.5 }, [0.7, 0.2, 0.3, 0.3]],
    ["a move stops at the top left", { kind: "move", origin: [0.1, 0.1, 0.3, 0.3] }, { x: 0, y: 0 }, [0, 0, 0.3, 0.3]],
    ["a resize never passes the right edge", { kind: "resize", origin: [0.7, 0.2, 0.3, 0.3] }, { x: 1, y: 0.5 }, [0.7, 0.2, 0.3, 0.3]],
    ["a resize keeps the smallest side", { kind: "resize", origin: [0.2, 0.2, 0.3, 0.3] }, { x: 0, y: 0 }, [0.2, 0.2, 0.01, 0.01]],
  ] as const)("%s", (_, d, p, expected) => {
    const drag: Drag = { kind: d.kind, index: 0, start: { x: 0.5, y: 0.5 }, origin: [...d.origin] as Region };
    expect(roundRegions([dragArea(drag, p)])[0]).toEqual(expected);
  });
});

describe("finishing and seeking", () => {
  it.each([
    ["a click adds nothing", [[0.5, 0.5, 0, 0]], []],
    ["a thin line is dropped", [[0.5, 0.5, 0.3, 0.005]], []],
    ["a real box stays", [[0.5, 0.5, 0.01, 0.01]], [[0.5, 0.5, 0.01, 0.01]]],
  ])("%s", (_, regions, expected) => {
    expect(finishDraw(regions as Region[], 0)).toEqual(expected);
  });

  it.each([
    ["before metadata", 3, Number.NaN, 0],
    ["back past the start", -0.5, 10, 0],
    ["forward past the end", 10.5, 10, 10],
    ["inside", 4.5, 10, 4.5],
  ])("%s", (_, wanted, duration, expected) => {
    expect(seekTime(wanted, duration)).toBe(expected);
  });
});
