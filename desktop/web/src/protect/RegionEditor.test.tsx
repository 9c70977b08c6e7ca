import { useState } from "react";
import { describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import type { Region } from "@/services/types";
import { RegionEditor } from "./RegionEditor";

let latest: Region[] = [];

function Host({ start }: { start: Region[] }) {
  const [regions, setRegions] = useState(start);
  latest = regions;
  return <RegionEditor src="asset://clip.mp4" regions={regions} onChange={setRegions} />;
}

function mount(start: Region[] = []) {
  render(<Host start={start} />);
  const frame = screen.getByTestId("region-frame");
  frame.getBoundingClientRect = () => ({ left: 0, top: 0, width: 600, height: 300, right: 600, bottom: 300, x: 0, y: 0, toJSON() {} });
  return frame;
}

function drag(target: Element, frame: Element, from: [number, number], to: [number, number]) {
  fireEvent.pointerDown(target, { button: 0, pointerId: 1, clientX: from[0], clientY: from[1] });
  fireEvent.pointerMove(frame, { pointerId: 1, clientX: to[0], clientY: to[1] });
  fireEvent.pointerUp(frame, { pointerId: 1, clientX: to[0], clientY: to[1] });
}

const box = (i: number): Region => [0.01 * i, 0.1, 0.05, 0.05];

describe("RegionEditor", () => {
  it("draws a box, and a click without a drag adds nothing", () => {
    const frame = mount();
    drag(frame, frame, [200, 0], [200, 0]);
    expect(latest).toEqual([]);
    drag(frame, frame, [400, 270], [200, 240]);
    expect(latest).toEqual([[0.3333, 0.8, 0.3333, 0.1]]);
  });

  it("draws nothing once 8 areas exist, and deleting one makes room", () => {
    const frame = mount(Array.from({ length: 8 }, (_, i) => box(i)));
    drag(frame, frame, [300, 200], [500, 280]);
    expect(latest).toHaveLength(8);
    fireEvent.click(screen.getByRole("button", { name: "Delete area 3" }));
    expect(latest).toHaveLength(7);
    drag(frame, frame, [300, 200], [500, 280]);
    expect(latest).toHaveLength(8);
    expect(latest[7]).toEqual([0.5, 0.6667, 0.3333, 0.2667]);
  });

  it("renumbers later areas after a delete and moves a box without drawing", () => {
    const frame = mount([box(1), box(2), [0.5, 0.5, 0.2, 0.2]]);
    fireEvent.click(screen.getByRole("button", { name: "Delete area 2" }));
    expect(screen.queryByRole("button", { name: "Move area 3" })).toBeNull();
    drag(screen.getByRole("button", { name: "Move area 2" }), frame, [360, 180], [600, 300]);
    expect(latest).toEqual([box(1), [0.8, 0.8, 0.2, 0.2]]);
    drag(screen.getByRole("button", { name: "Resize area 2" }), frame, [600, 300], [900, 400]);
    expect(latest[1]).toEqual([0.8, 0.8, 0.2, 0.2]);
  });

  it("reads 0:00 / 0:00 and stays at 0 before the metadata is known", () => {
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Forward 0.5 seconds" }));
    expect(screen.getByText("0:00 / 0:00")).toBeInTheDocument();
    expect(screen.getByRole("slider", { name: "Seek" })).toHaveAttribute("aria-valuenow", "0");
    expect(screen.getByRole("button", { name: "Play" })).toBeInTheDocument();
  });

  it.each([
    ["Move", "ArrowRight", false, [0.76, 0.05, 0.2, 0.2]],
    ["Move", "ArrowRight", true, [0.8, 0.05, 0.2, 0.2]],
    ["Move", "ArrowUp", true, [0.75, 0, 0.2, 0.2]],
    ["Move", "ArrowDown", false, [0.75, 0.06, 0.2, 0.2]],
    ["Resize", "ArrowLeft", false, [0.75, 0.05, 0.19, 0.2]],
    ["Resize", "ArrowDown", true, [0.75, 0.05, 0.2, 0.3]],
    ["Resize", "ArrowRight", true, [0.75, 0.05, 0.25, 0.2]],
  ])("%s area 1 with %s (Shift %s) from the keyboard", (part, key, shiftKey, expected) => {
    mount([[0.75, 0.05, 0.2, 0.2]]);
    const target = screen.getByRole("button", { name: `${part} area 1` });
    expect(target.tabIndex).toBe(0);
    fireEvent.keyDown(target, { key, shiftKey });
    expect(latest).toEqual([expected]);
  });

  it("removes the focused area with Delete or Backspace and keeps focus on the boxes", () => {
    mount([box(1), box(2), box(3)]);
    screen.getByRole("button", { name: "Move area 2" }).focus();
    fireEvent.keyDown(document.activeElement!, { key: "Delete" });
    expect(latest).toEqual([box(1), box(3)]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Move area 2" }));
    fireEvent.keyDown(document.activeElement!, { key: "Backspace" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Move area 1" }));
    fireEvent.keyDown(document.activeElement!, { key: "Delete" });
    expect(latest).toEqual([]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Play" }));
  });
});
