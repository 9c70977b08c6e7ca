import { afterEach, describe, expect, it, vi } from "vitest";
import { applyTheme, readTheme, setTheme } from "./theme";

afterEach(() => vi.restoreAllMocks());

function prefersDark(dark: boolean) {
  vi.spyOn(window, "matchMedia").mockImplementation(
    (query: string) => ({ matches: dark, media: query, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
  );
}

describe("theme", () => {
  it.each([
    [null, "dark"],
    ["dark", "dark"],
    ["light", "light"],
    ["system", "system"],
    ["Light", "dark"],
    ["SYSTEM", "dark"],
    ["blue", "dark"],
  ])("stored %j reads as %s", (stored, theme) => {
    if (stored !== null) window.localStorage.setItem("theme", stored);
    expect(readTheme()).toBe(theme);
  });

  it.each([
    ["light", false, false],
    ["dark", false, true],
    ["system", true, true],
    ["system", false, false],
  ] as const)("%s with a dark system %s applies dark %s", (theme, system, dark) => {
    Object.defineProperty(window, "matchMedia", { configurable: true, writable: true, value: () => ({ matches: false }) });
    prefersDark(system);
    setTheme(theme);
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
    expect(document.documentElement.style.colorScheme).toBe(dark ? "dark" : "light");
  });

  it("reads dark when storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("disabled");
    });
    applyTheme();
    expect(readTheme()).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });
});
