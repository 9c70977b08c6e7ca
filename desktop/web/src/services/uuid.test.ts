import { afterEach, describe, expect, it, vi } from "vitest";
import { newUuid } from "./uuid";

const SHAPE = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

afterEach(() => {
  delete (crypto as { randomUUID?: unknown }).randomUUID;
  vi.restoreAllMocks();
});

describe("newUuid", () => {
  it("makes version 4 ids, also where randomUUID is missing", () => {
    expect(newUuid()).toMatch(SHAPE);
    Object.defineProperty(crypto, "randomUUID", { value: undefined, configurable: true });
    const random = vi.spyOn(crypto, "getRandomValues");
    const ids = new Set(Array.from({ length: 50 }, () => newUuid()));
    expect(random).toHaveBeenCalledTimes(50);
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(SHAPE);
  });
});
