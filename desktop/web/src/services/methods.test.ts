import { describe, expect, it } from "vitest";
import { methodCatalog } from "./methods";

describe("methodCatalog", () => {
  it("marks every method unavailable when the engine offers none", () => {
    for (const offered of [[], null, "glaze"]) {
      const catalog = methodCatalog(offered);
      expect(catalog.map((e) => e.id)).toEqual([
        "glaze", "nightshade", "antidreambooth", "mist", "photoguard", "antiprompt", "harmony", "vanish", "safespeech",
      ]);
      expect(catalog.every((e) => !e.available && e.reason === "Not in this version of the app")).toBe(true);
    }
  });

  it("follows the engine's list and ignores ids it does not know", () => {
    const catalog = methodCatalog(["glaze", "nightshade", "harmony", "vanish", "mist", "unknown"]);
    const available = catalog.filter((e) => e.available).map((e) => e.id);
    expect(available).toEqual(["glaze", "nightshade", "mist", "harmony", "vanish"]);
    expect(catalog.find((e) => e.id === "mist")).toEqual({
      id: "mist", name: "Mist", media: "image", tier: "research", available: true,
    });
    expect(catalog.find((e) => e.id === "safespeech")).toMatchObject({ media: "audio", tier: "research", available: false });
  });
});
