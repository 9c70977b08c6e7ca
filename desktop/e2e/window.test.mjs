// The real window under Xvfb: start-up, security settings, the IPC bridge,
// storage across a restart, single instance, quitting while jobs run and the
// window-free smoke mode.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { PATIENCE, POST, PROGRAM, RESULTS, Session, privateHome, programOf, startDriver, startedIn, stopDriver, until } from "./webdriver.mjs";

// A 1 × 1 PNG.
const TINY_PNG = Buffer.from(
  "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c4944415408d763f8ffff3f0005fe02fea7d6a4e40000000049454e44ae426082",
  "hex",
);

// Whether a file under `dir` holds every one of `needles` (bytes).
function holds(dir, needles) {
  if (!existsSync(dir)) return false;
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    try {
      const bytes = readFileSync(join(entry.parentPath, entry.name));
      if (needles.every((n) => bytes.includes(n))) return true;
    } catch {
      // replaced meanwhile
    }
  }
  return false;
}

// Whether the session bus has an owner for `name`: the primary instance of the program.
function busNameOwned(name) {
  const r = spawnSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
    "--method", "org.freedesktop.DBus.NameHasOwner", name], { encoding: "utf8" });
  return r.status === 0 && r.stdout.includes("true");
}

describe("the window", () => {
  let home, driver, session;
  before(async () => {
    home = privateHome();
    driver = await startDriver(home.env);
    session = await Session.open(driver.base);
    await session.waitFor("return document.readyState === 'complete'");
  });
  after(async () => {
    await session?.close();
    stopDriver(driver);
  });

  test("opens at 1100 × 760 on the embedded interface in a secure context", async () => {
    assert.equal(await session.script("return document.title"), "Larkvane");
    assert.equal(await session.get("/url"), "larkvane://localhost/desktop.html");
    const rect = await session.get("/window/rect");
    assert.deepEqual([rect.width, rect.height], [1100, 760]);
    assert.deepEqual(await session.script("return [window.isSecureContext, typeof crypto.randomUUID]"), [true, "function"]);
    const rules = await session.script("return [...document.styleSheets].filter((s) => s.href).map((s) => s.cssRules.length)");
    assert.ok(rules.length > 0 && rules.every((n) => n > 0), `the bundle's stylesheets load: ${rules}`);
    await session.screenshot(join(RESULTS, "window.png"));
  });

  test("cannot be made smaller than 820 × 600", async () => {
    await session.post("/window/rect", { width: 400, height: 300 });
    const rect = await session.get("/window/rect");
    assert.ok(rect.width >= 820 && rect.height >= 600, JSON.stringify(rect));
    await session.post("/window/rect", { width: 1100, height: 760 });
  });

  test("sends its content security policy: inline script is refused", async () => {
    const report = await session.scriptAsync(`
      const done = arguments[arguments.length - 1];
      window.__inlineRan = false;
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      // The report comes as an event of its own; a page that never sends one gives up after a while.
      const report = () => done({ ran: window.__inlineRan, violations });
      document.addEventListener("securitypolicyviolation", report);
      setTimeout(report, ${PATIENCE / 2});`);
    assert.equal(report.ran, false);
    assert.ok(report.violations.some((d) => d.startsWith("script-src")), JSON.stringify(report));
  });

  test("delivers a call's channel messages before its answer", async () => {
    const image = join(home.home, "Documents", "bridge.png");
    // The engine answers it one way or another, with events first.
    writeFileSync(image, TINY_PNG);
    const order = await session.scriptAsync(`${POST}
      const [input, outDir, done] = arguments;
      const bridge = window.__LARKVANE__;
      const original = bridge.receive;
      const seen = [];
      bridge.receive = (m) => {
        if (m.kind === "channel" && m.channel === 4242) seen.push("message:" + m.message.event);
        else if (m.kind === "answer" && m.id === 4242) {
          seen.push("answer:" + (m.ok ? "ok" : "error"));
          bridge.receive = original;
          done(seen);
        } else if (original) original(m);
      };
      post(4242, {
        kind: "invoke", command: "protect",
        args: { job: crypto.randomUUID(), input, outDir, onEvent: { $channel: 4242 },
                options: { type: "image", methods: ["glaze"], intensity: 0.05, intensities: {}, regions: [],
                           target: "", format: "lossless" } },
      });`, [image, join(home.home, "Documents", "out")]);
    assert.ok(order.length >= 2, JSON.stringify(order));
    assert.match(order.at(-1), /^answer:/);
    assert.ok(order.slice(0, -1).every((s) => s.startsWith("message:")), JSON.stringify(order));
  });

  test("serves cache files on the asset protocol, with ranges for seeking, and nothing outside", async () => {
    const cache = join(home.home, ".cache", "studio.larkvane.Larkvane", "thumbs");
    mkdirSync(cache, { recursive: true });
    const clip = join(cache, "clip.mp4");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=4",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", clip]);
    assert.equal(made.status, 0);
    const outside = join(home.home, "Documents", "secret.png");
    writeFileSync(outside, TINY_PNG);
    const result = await session.scriptAsync(`
      const [clip, outside, done] = arguments;
      const url = (p) => window.__LARKVANE__.assetBase + encodeURIComponent(p);
      const video = document.createElement("video");
      video.muted = true;
      video.addEventListener("loadedmetadata", () => { video.currentTime = 3; });
      video.addEventListener("seeked", () => {
        const img = new Image();
        img.onload = () => done({ seeked: video.currentTime, outside: "loaded" });
        img.onerror = () => done({ seeked: video.currentTime, outside: "refused" });
        img.src = url(outside);
      });
      video.addEventListener("error", () => done({ error: String(video.error && video.error.message) }));
      video.src = url(clip);
      document.body.appendChild(video);`, [clip, outside]);
    assert.ok(result.seeked >= 2.5, JSON.stringify(result));
    assert.equal(result.outside, "refused");
  });

  test("answers an unknown command with a rejection", async () => {
    const answer = await session.call({ kind: "invoke", command: "Probe", args: {} });
    assert.equal(answer.ok, false);
    assert.match(String(answer.error), /not found/);
  });
});

describe("storage", () => {
  test("the page's local storage survives a restart", async () => {
    const home = privateHome();
    const driver = await startDriver(home.env);
    try {
      let session = await Session.open(driver.base);
      await session.waitFor("return document.readyState === 'complete'");
      await session.script("localStorage.setItem('lv.e2e', 'kept')");
      // WebKit writes local storage to its database a little later: the restart waits for the
      // value to be on disk (its key as UTF-8 text, its value as UTF-16) and for the program to end.
      const storage = join(home.home, ".local/share/studio.larkvane.Larkvane");
      await until(() => holds(storage, [Buffer.from("lv.e2e"), Buffer.from("kept", "utf16le")]), "the stored value on disk");
      await session.close();
      await until(() => startedIn(home.home).every((p) => p.pid === driver.child.pid), "the first program to end");
      session = await Session.open(driver.base);
      await session.waitFor("return document.readyState === 'complete'");
      assert.equal(await session.script("return localStorage.getItem('lv.e2e')"), "kept");
      await session.close();
    } finally {
      stopDriver(driver);
    }
  });
});

describe("single instance", () => {
  test("a second launch hands over to the first and ends without a window", async () => {
    const { env } = privateHome();
    const first = spawn(PROGRAM, [], { env, stdio: "ignore" });
    try {
      await until(() => busNameOwned("studio.larkvane.Larkvane") || first.exitCode !== null, "the first instance on the session bus");
      assert.equal(first.exitCode, null, "the first instance keeps running");
      const second = spawnSync(PROGRAM, [], { env, timeout: PATIENCE, stdio: "ignore" });
      assert.equal(second.status, 0);
      assert.equal(first.exitCode, null, "the first instance is still running");
    } finally {
      first.kill("SIGTERM");
      await new Promise((r) => first.once("exit", r));
    }
    assert.equal(first.signalCode, null, "SIGTERM ends the loop cleanly");
  });
});

describe("exit", () => {
  const engines = (home) => startedIn(home).filter((p) => p.command.includes("larkvane-engine"));

  test("quitting while jobs run kills their engines and ends the program cleanly", async () => {
    const { home, env } = privateHome();
    const clip = join(home, "Documents", "long.mp4");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=20",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", clip]);
    assert.equal(made.status, 0);
    // Keeps the program's exit status, which the driver does not report.
    const status = join(home, "status");
    const launcher = join(home, "larkvane.sh");
    writeFileSync(launcher, `#!/bin/sh\n"${PROGRAM}" "$@"\necho $? > "${status}"\n`, { mode: 0o755 });
    const driver = await startDriver(env);
    try {
      const session = await Session.open(driver.base, [], launcher);
      await session.waitFor("return document.readyState === 'complete'");
      await session.script(`${POST}
        const [input, outDir] = arguments;
        for (const id of [1, 2])
          post(id, {
            kind: "invoke", command: "protect",
            args: { job: crypto.randomUUID(), input, outDir, onEvent: { $channel: id },
                    options: { type: "video", methods: ["glaze"], intensity: 0.05, intensities: {}, target: "", format: "lossless" } },
          });`, [clip, join(home, "Documents", "out")]);
      await until(() => engines(home).length >= 2, "both jobs' engines");

      process.kill(programOf(home), "SIGTERM");
      await until(() => existsSync(status), "the program's end");
      assert.equal(readFileSync(status, "utf8").trim(), "0", "the program ends with status 0");
      await until(() => engines(home).length === 0, "no engine to outlive the program");
    } finally {
      stopDriver(driver);
    }
  });
});

describe("smoke mode", () => {
  const { env, home } = privateHome();
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;

  test("needs its result path", () => {
    const r = spawnSync(PROGRAM, ["--smoke"], { env, encoding: "utf8" });
    assert.equal(r.status, 2);
    assert.equal(r.stderr, "usage: larkvane --smoke <result.json>\n");
  });

  test("runs without a display and writes one result object", () => {
    const result = join(home, "smoke.json");
    const r = spawnSync(PROGRAM, ["--smoke", result, "ignored"], { env, encoding: "utf8", timeout: 300000 });
    assert.ok(r.status === 0 || r.status === 1, `status ${r.status}: ${r.stderr}`);
    assert.ok(existsSync(result));
    const object = JSON.parse(readFileSync(result, "utf8"));
    assert.equal(typeof object, "object");
  });
});
