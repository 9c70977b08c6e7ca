import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke } from "./bridge";

describe("the bridge", () => {
  afterEach(() => {
    delete window.webkit;
  });

  it("posts each call as its id and the call's JSON text, and settles it by that id", async () => {
    const postMessage = vi.fn();
    window.webkit = { messageHandlers: { larkvane: { postMessage } } };
    const answered = invoke<string[]>("probe", { paths: ["/a b/c.png"] });

    expect(postMessage).toHaveBeenCalledOnce();
    const [{ id, call }] = postMessage.mock.calls[0];
    expect(Number.isInteger(id)).toBe(true);
    expect(typeof call).toBe("string");
    expect(JSON.parse(call)).toEqual({ kind: "invoke", command: "probe", args: { paths: ["/a b/c.png"] } });

    window.__LARKVANE__?.receive?.({ kind: "answer", id, ok: true, value: ["done"] });
    await expect(answered).resolves.toEqual(["done"]);
  });
});
