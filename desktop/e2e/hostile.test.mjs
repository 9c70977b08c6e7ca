// The real window attacked as another local user and as a hostile page script would attack it:
// floods of requests, connections, calls and dialogs. After each the app still answers a call
// on its main thread within a second. The engine here is a stand-in that waits until it is
// killed, so that a flood of jobs costs no CPU.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { POST, Session, privateHome, programOf, startDriver, stopDriver, until } from "./webdriver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every job waits until it is killed; the method list is the standard one.
const STAND_IN_ENGINE = `#!/bin/sh
if [ "$1" = --info ]; then
  echo '{"event": "info", "methods": ["glaze", "nightshade", "harmony", "vanish"]}'
  exit 0
fi
echo '{"event": "progress", "progress": 1, "message": "working"}'
sleep 60
`;

function residentKb(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.split(/\s+/)[1]);
}
const descriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;

// A TCP connection to the loopback server that has connected.
function openSocket(port) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1", () => resolve(socket));
    socket.on("error", reject);
  });
}

// Sends the request head and returns the first line of the answer, and the socket.
async function askHead(port, head) {
  const socket = await openSocket(port);
  socket.on("error", () => {});
  const line = await new Promise((resolve) => {
    let text = "";
    socket.on("data", (chunk) => {
      text += chunk.toString("latin1");
      if (text.includes("\r\n")) resolve(text.slice(0, text.indexOf("\r\n")));
    });
    socket.on("close", () => resolve(text));
    socket.write(head);
  });
  return { line, socket };
}

describe("under attack", () => {
  let home, driver, session, program, port, base;
  const engineProgram = () => join(home.home, "resources", "engine", "larkvane-engine");
  const engines = () =>
    spawnSync("pgrep", ["-af", engineProgram()], { encoding: "utf8" }).stdout.split("\n").filter((l) => l.includes(engineProgram()));

  before(async () => {
    home = privateHome();
    mkdirSync(join(home.home, "resources", "engine"), { recursive: true });
    writeFileSync(engineProgram(), STAND_IN_ENGINE, { mode: 0o755 });
    home.env.LARKVANE_RESOURCES = join(home.home, "resources");
    driver = await startDriver(home.env);
    session = await Session.open(driver.base);
    await session.waitFor("return document.readyState === 'complete'");
    program = programOf(home.home);
    base = await session.script("return window.__LARKVANE__.assetBase");
    port = Number(new URL(base).port);
  });
  after(async () => {
    await session?.close();
    stopDriver(driver);
  });

  test("answers a request that carries a body before reading the body", async () => {
    const path = new URL(base).pathname + encodeURIComponent(join(home.home, ".cache", "x.bin"));
    const before = residentKb(program);
    for (const framing of ["Content-Length: 8589934592", "Transfer-Encoding: chunked"]) {
      const { line, socket } = await askHead(port, `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${framing}\r\n\r\n`);
      assert.match(line, /^HTTP\/1\.1 413/, framing);
      // Whatever the sender goes on sending, the app keeps none of it.
      const block = Buffer.alloc(1 << 20, 120);
      for (let i = 0; i < 64 && !socket.destroyed; i++) {
        socket.write(block);
        await sleep(5);
      }
      socket.destroy();
    }
    assert.ok(residentKb(program) < before + 48 * 1024, `grew from ${before} to ${residentKb(program)} kB`);
    assert.ok((await session.ping()) < 1000);
  });

  test("keeps playing media through a flood of idle connections", async () => {
    const clip = join(home.home, ".cache", "studio.larkvane.Larkvane", "clip.mp4");
    const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", clip]);
    assert.equal(made.status, 0);
    const before = descriptors(program);
    const idle = [];
    for (let i = 0; i < 1000; i++) idle.push(await openSocket(port));
    for (const socket of idle) socket.on("error", () => {});
    await sleep(300);
    try {
      assert.ok((await session.ping()) < 1000);
      assert.ok(descriptors(program) < before + 100, `${before} descriptors, then ${descriptors(program)}`);
      const loaded = await session.scriptAsync(`
        const [clip, done] = arguments;
        const video = document.createElement("video");
        video.muted = true;
        video.addEventListener("loadeddata", () => done({ loaded: video.duration }));
        video.addEventListener("error", () => done({ error: String(video.error && video.error.message) }));
        video.src = window.__LARKVANE__.assetBase + encodeURIComponent(clip);
        document.body.appendChild(video);`, [clip]);
      assert.ok(loaded.loaded > 1.5, JSON.stringify(loaded));
    } finally {
      for (const socket of idle) socket.destroy();
    }
  });

  test("refuses an oversized message with the call's error, unread", async () => {
    const answer = await session.scriptAsync(`${POST}
      const done = arguments[0];
      const bridge = window.__LARKVANE__;
      const original = bridge.receive;
      const started = performance.now();
      bridge.receive = (m) => {
        if (m.kind === "answer" && m.id === 31337) {
          bridge.receive = original;
          done({ ...m, ms: performance.now() - started });
        } else if (original) original(m);
      };
      post(31337, { kind: "invoke", command: "probe", args: { paths: ["/" + "a".repeat(16 * 1024 * 1024)] } });`);
    assert.deepEqual([answer.ok, answer.error], [false, "the message is too large"]);
    assert.ok(answer.ms < 1000, `${answer.ms} ms`);
    assert.ok((await session.ping()) < 1000);
  });

  test("runs a hundred protect calls through a bounded number of engines", async () => {
    const bound = Math.max(2, Math.floor(availableParallelism() / 2));
    const input = join(home.home, "Documents", "photo.png");
    writeFileSync(input, "not really a picture");
    const ids = await session.script(`${POST}
      const [input, outDir] = arguments;
      window.__flood = {};
      const bridge = window.__LARKVANE__;
      const original = bridge.receive;
      bridge.receive = (m) => {
        if (m.kind === "answer" && m.id >= 5000 && m.id < 5100) window.__flood[m.id] = m.ok ? "ok" : m.error;
        else if (original) original(m);
      };
      const ids = [];
      for (let i = 0; i < 100; i++) {
        const job = crypto.randomUUID();
        ids.push(job);
        post(5000 + i, { kind: "invoke", command: "protect",
          args: { job, input, outDir, onEvent: { $channel: 5000 + i },
                  options: { type: "image", methods: ["glaze"], intensity: 0.05, target: "", format: "lossless" } } });
      }
      return ids;`, [input, join(home.home, "Documents", "out")]);
    // The bound is reached, however slowly the engines start, and never passed.
    await until(() => engines().length >= bound, `${bound} engines at work`);
    let most = 0;
    for (let i = 0; i < 10; i++) {
      most = Math.max(most, engines().length);
      await sleep(100);
    }
    assert.equal(most, bound, `at most ${bound} engines at once`);
    assert.ok((await session.ping()) < 1000);

    for (const job of ids.slice(50)) await session.call({ kind: "invoke", command: "cancel", args: { job } });
    assert.equal(await session.script("return Object.keys(window.__flood).length"), 50, "the waiting jobs answer at once");
    assert.ok(engines().length <= bound);
    for (const job of ids.slice(0, 50)) await session.call({ kind: "invoke", command: "cancel", args: { job } });
    await session.waitFor("return Object.keys(window.__flood).length === 100", { timeout: 20000 });
    const answers = await session.script("return Object.values(window.__flood)");
    assert.ok(answers.every((a) => a === "cancelled"), JSON.stringify([...new Set(answers)]));
    await until(() => engines().length === 0, "every engine to end");
  });

  test("gives the guide's own window no bridge to the shell", async () => {
    const main = await session.get("/window");
    assert.equal((await session.call({ kind: "shell", op: "open_page", args: { page: "/guide.html" } })).ok, true);
    const guide = await until(
      async () => (await session.get("/window/handles")).find((h) => h !== main),
      "the guide's own window",
    );
    await session.post("/window", { handle: guide });
    try {
      await session.waitFor("return document.readyState === 'complete'");
      assert.equal(await session.get("/url"), "larkvane://localhost/guide.html");
      assert.equal(await session.script("return typeof window.webkit?.messageHandlers?.larkvane"), "undefined");
    } finally {
      await session.post("/window", { handle: main });
    }
  });

  test("plays the Guide tab's clips", async () => {
    await session.click(await session.find("#tab-guide"));
    const played = await session.scriptAsync(`
      const done = arguments[0];
      const video = document.querySelector("video[aria-label=Original]");
      const report = () => ({ src: video.currentSrc, ready: video.readyState, time: video.currentTime,
                              error: video.error && video.error.code });
      video.addEventListener("error", () => done(report()));
      video.addEventListener("timeupdate", () => { if (video.currentTime > 0.5) done(report()); });
      video.play().catch(() => {});
      setTimeout(() => done(report()), 15000);`);
    assert.ok(played.src.startsWith(base + "embedded/guide/"), JSON.stringify(played));
    assert.equal(played.error, null, JSON.stringify(played));
    assert.ok(played.ready >= 3 && played.time > 0.5, JSON.stringify(played));
  });

  // Last: the one dialog it opens stays open.
  test("opens one file dialog and refuses the others at once", async () => {
    const answers = await session.scriptAsync(`${POST}
      const done = arguments[0];
      const bridge = window.__LARKVANE__;
      const original = bridge.receive;
      const answers = [];
      bridge.receive = (m) => {
        if (m.kind === "answer" && m.id >= 7000 && m.id < 7050) {
          answers.push(m.ok ? "ok" : m.error);
          if (answers.length === 49) done(answers);
        } else if (original) original(m);
      };
      for (let i = 0; i < 50; i++) post(7000 + i, { kind: "shell", op: "open_dialog", args: { multiple: true } });`);
    assert.deepEqual([...new Set(answers)], ["a file dialog is already open"]);
    assert.ok((await session.ping()) < 1000);
    const windows = spawnSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" }).stdout;
    assert.equal(windows.split("\n").filter((l) => l.includes('"Choose files"')).length, 1, "one dialog is open");
  });
});
