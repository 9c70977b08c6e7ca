import { afterEach, describe, expect, it, vi } from "vitest";
import type { HistoryEntry } from "@/services/types";
import { HISTORY_KEY, addEntry, loadHistory, removeEntry, saveHistory, thumbPath } from "./history";

function entry(id: string, patch: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id, name: `${id}.png`, type: "image", methods: ["glaze"], input: `/in/${id}.png`, output: `/out/${id}-protected.png`,
    thumb: `/cache/thumbs/${id}.jpg`, metrics: { "PSNR (dB)": 32.8, SSIM: null }, warnings: [], time: "2026-12-27T18:00:00.000Z",
    ...patch,
  };
}

afterEach(() => vi.restoreAllMocks());

describe("loadHistory", () => {
  it.each([
    ["no value", null],
    ["text that does not parse", "{not json"],
    ["an object", JSON.stringify({ id: "a" })],
    ["a number", "3"],
  ])("%s gives an empty history", (_, stored) => {
    if (stored !== null) window.localStorage.setItem(HISTORY_KEY, stored);
    expect(loadHistory()).toEqual([]);
  });

  it("drops malformed entries and keeps the good ones in order", () => {
    const good = [entry("a"), entry("b", { thumb: null })];
    const stored = [
      good[0],
      null,
      "text",
      { ...entry("x"), name: "<img src=x onerror=alert(1)>", methods: "glaze" },
      { ...entry("y"), metrics: { PSNR: "32" } },
      { ...entry("z"), thumb: 5 },
      good[1],
    ];
    window.localStorage.setItem(HISTORY_KEY, JSON.stringify(stored));
    expect(loadHistory()).toEqual(good);
  });

  it("reads a storage that throws as empty", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("disabled");
    });
    expect(loadHistory()).toEqual([]);
  });
});

describe("saveHistory and changes", () => {
  it("writes only the newest 500 entries", () => {
    const list = Array.from({ length: 501 }, (_, i) => entry(`e${i}`));
    saveHistory(list);
    const back = loadHistory();
    expect(back).toHaveLength(500);
    expect(back[0].id).toBe("e0");
    expect(back[499].id).toBe("e499");
  });

  it("ignores a storage that throws on write", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(() => saveHistory([entry("a")])).not.toThrow();
  });

  it("puts a new entry first and replaces one with the same id", () => {
    const list = [entry("a"), entry("b"), entry("c")];
    const next = addEntry(list, entry("b", { name: "again.png" }));
    expect(next.map((e) => e.id)).toEqual(["b", "a", "c"]);
    expect(next[0].name).toBe("again.png");
    expect(removeEntry(next, "a").map((e) => e.id)).toEqual(["b", "c"]);
  });
});

describe("thumbPath", () => {
  it.each([
    ["the job's kept thumbnail", "/home/u/.cache/app/thumbs/a.jpg", "/home/u/.cache/app/thumbs/a.jpg"],
    ["a Windows cache path", "C:\\Users\\u\\AppData\\app\\thumbs\\a.jpg", "C:\\Users\\u\\AppData\\app\\thumbs\\a.jpg"],
    ["another job's thumbnail", "/cache/thumbs/b.jpg", null],
    ["a path elsewhere", "/etc/passwd", null],
    ["null", null, null],
  ])("%s", (_, thumb, shown) => {
    expect(thumbPath(entry("a", { thumb }))).toBe(shown);
  });
});
