import { describe, expect, it } from "vitest";
import { baseName, errorText, formatClock, formatPlayerTime, formatSize, probeSummary } from "./format";

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [102399, "100 KB"],
    [1048575, "1024 KB"],
    [1048576, "1 MB"],
    [1234567, "1.2 MB"],
    [2 * 1024 ** 4, "2048 GB"],
    [1.25 * 1024, "1.3 KB"],
  ])("%d bytes gives %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("clocks", () => {
  it.each([
    [0.2, "0:01"],
    [59.1, "1:00"],
    [61, "1:01"],
    [3725, "62:05"],
  ])("formatClock(%d) rounds up to %s", (s, text) => {
    expect(formatClock(s)).toBe(text);
  });

  it.each([
    [75.9, "1:15"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("the player clock of %d rounds down to %s", (s, text) => {
    expect(formatPlayerTime(s)).toBe(text);
  });
});

describe("probeSummary", () => {
  it.each([
    ["audio", { type: "audio" as const, seconds: 61.2, size: 1234567 }, "1:02 · 1.2 MB"],
    ["image", { type: "image" as const, width: 1920, height: 1080, size: 2 * 1024 * 1024 }, "1920×1080 · 2 MB"],
    ["failed record", { error: "unsupported file type" }, ""],
    ["width without height", { width: 640, size: 10 }, "10 B"],
  ])("%s", (_, record, text) => {
    expect(probeSummary(record)).toBe(text);
  });
});

describe("baseName and errorText", () => {
  it.each([
    ["C:\\media\\clip.mov", "clip.mov"],
    ["/home/a/photo.png", "photo.png"],
    ["/home/a/folder/", ""],
  ])("baseName(%s) = %s", (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it.each([
    ["a backend text", "input file not found", "input file not found"],
    ["an empty text", "", ""],
    ["an error", new Error("boom"), "boom"],
    ["an error without message", new Error(""), "Something went wrong"],
    ["a number", 42, "Something went wrong"],
    ["null", null, "Something went wrong"],
  ])("%s", (_, rejection, text) => {
    expect(errorText(rejection)).toBe(text);
  });
});
