import { describe, expect, it } from "vitest";
import { protect } from "./commands";
import { fakeShell } from "../../test/fake";

describe("protect channels", () => {
  it("gives every call its own channel, so one job's messages never reach the other", async () => {
    fakeShell().config.autoFinish = false;
    const first: unknown[] = [];
    const second: unknown[] = [];
    const options = { type: "image" as const, methods: ["glaze"], intensity: 0.05, target: "", format: "lossless" as const };
    const a = protect("11111111-1111-4111-8111-111111111111", "/in/a.png", "/out", (m) => first.push(m), options);
    const b = protect("22222222-2222-4222-8222-222222222222", "/in/b.png", "/out", (m) => second.push(m), options);
    await new Promise((r) => setTimeout(r, 0));
    const [callA, callB] = fakeShell().callsOf("protect");
    expect(callA.args.onEvent).not.toEqual(callB.args.onEvent);
    fakeShell().progress("22222222-2222-4222-8222-222222222222", 40, "Cloaking");
    fakeShell().finish("11111111-1111-4111-8111-111111111111");
    fakeShell().finish("22222222-2222-4222-8222-222222222222");
    await expect(a).resolves.toMatchObject({ output: "/out/a-protected.png" });
    await expect(b).resolves.toMatchObject({ output: "/out/b-protected.png" });
    expect(first.map((m) => (m as { progress?: number }).progress)).toEqual([35, 80, undefined]);
    expect(second.map((m) => (m as { progress?: number }).progress)).toEqual([40, 35, 80, undefined]);
  });
});
