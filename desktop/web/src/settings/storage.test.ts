import { describe, expect, it } from "vitest";
import { SETTINGS_KEY, loadSettings, saveSettings } from "./storage";

describe("stored settings", () => {
  it.each([
    ["no value", null, { outDir: null }],
    ["text that does not parse", "{", { outDir: null }],
    ["an array", "[1]", { outDir: null }],
    ["a chosen folder", JSON.stringify({ outDir: "/home/a/Art" }), { outDir: "/home/a/Art" }],
    ["a folder that is not a text", JSON.stringify({ outDir: 5 }), { outDir: null }],
    ["other keys", JSON.stringify({ outDir: null, zoom: 2 }), { outDir: null, zoom: 2 }],
  ])("%s", (_, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(SETTINGS_KEY, stored);
    expect(loadSettings()).toEqual(expected);
  });

  it("carries other keys along when the folder changes", () => {
    window.localStorage.setItem(SETTINGS_KEY, JSON.stringify({ outDir: "/a", zoom: 2 }));
    saveSettings({ ...loadSettings(), outDir: "/b" });
    expect(JSON.parse(window.localStorage.getItem(SETTINGS_KEY)!)).toEqual({ outDir: "/b", zoom: 2 });
  });
});
