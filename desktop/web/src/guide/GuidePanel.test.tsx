import { afterEach, describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { GuidePanel } from "./GuidePanel";

describe("GuidePanel", () => {
  afterEach(() => {
    if (window.__LARKVANE__) delete window.__LARKVANE__.embeddedBase;
  });

  it("plays its clips from where the shell serves the interface's media to the player", () => {
    window.__LARKVANE__ = { ...window.__LARKVANE__, embeddedBase: "http://127.0.0.1:4321/0123abcd/embedded/" };
    render(<GuidePanel />);
    for (const [label, file] of [
      ["Original", "vanish-original.mp4"],
      ["Text removed", "vanish-protected.mp4"],
    ]) {
      const video = screen.getByLabelText(label) as HTMLVideoElement;
      expect(video.getAttribute("src")).toBe(`http://127.0.0.1:4321/0123abcd/embedded/guide/${file}`);
      expect(video.muted && video.loop).toBe(true);
    }
  });

  it("falls back to the program's own address without the shell's server", () => {
    render(<GuidePanel />);
    expect(screen.getByLabelText("Original").getAttribute("src")).toBe("/guide/vanish-original.mp4");
  });
});
