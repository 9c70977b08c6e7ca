// The whole desktop app, end to end: the real window, backend and engine under Xvfb.
// Native dialogs cannot be driven, so most files enter the page at the shell's boundary, as the
// very messages a real drop sends (one test drags real files onto the window through the X
// server); from there on everything is the app's own: probe, the queue and its controls, the
// engine's jobs, result placement, History and Compare.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { RESULTS, Session, privateHome, startDriver, startedIn, stopDriver, until } from "./webdriver.mjs";

const ESCAPE = "\uE00C";
const ARROW_LEFT = "\uE012";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function ffmpeg(...args) {
  const r = spawnSync("ffmpeg", ["-v", "error", "-y", ...args], { encoding: "utf8" });
  assert.equal(r.status, 0, `ffmpeg ${args.at(-1)}: ${r.stderr}`);
}

// Every process whose command line names a file of this run's private home: the engine and
// its ffmpeg children all do, through the input path or the job folder.
function processesOf(home) {
  const r = spawnSync("pgrep", ["-af", home], { encoding: "utf8" });
  return r.stdout.split("\n").filter((line) => line.includes(home) && !line.includes("pgrep"));
}

// The Protect tab's rows as a person reads them.
const ROWS = `return [...document.querySelectorAll("#panel-protect li[data-status]")].map((li) => {
  const [name, line] = li.querySelectorAll(".min-w-0 > div");
  return { name: name.textContent, status: li.dataset.status, line: line.textContent.trim(),
           badge: li.querySelector("[data-slot=badge]").textContent };
});`;

// Records every distinct (row, status, badge, progress bar) state the list passes through, so
// that short states (checking, a job's progress) are seen even when they last a few milliseconds.
const RECORDER = `
  window.__states = [];
  const note = () => {
    for (const li of document.querySelectorAll("#panel-protect li[data-status]")) {
      const bar = li.querySelector("[data-slot=progress]");
      const state = [li.querySelector("[title]").title, li.dataset.status,
                     li.querySelector("[data-slot=badge]").textContent, bar ? bar.getAttribute("aria-label") : ""].join("|");
      if (!window.__states.includes(state)) window.__states.push(state);
    }
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });`;

const button = (text) => `//button[normalize-space()='${text}']`;

describe("the app, end to end", () => {
  let home, driver, session, files, outDir, cache;

  async function shot(name) {
    // Two frames, so that the picture shows the page as the assertions saw it.
    await session.scriptAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))`);
    await session.screenshot(join(RESULTS, `app-${name}.png`));
  }
  async function rows() {
    return session.script(ROWS);
  }
  async function waitForRows(predicate, what) {
    try {
      await session.waitFor(`${ROWS.replace(/^return /, "const rows = ")} return (${predicate})(rows);`);
    } catch {
      assert.fail(`${what}; the rows are ${JSON.stringify(await rows())}`);
    }
  }
  async function drop(paths) {
    await session.script(
      `window.__LARKVANE__.receive({ kind: "drag", over: false });
       window.__LARKVANE__.receive({ kind: "drop", paths: arguments[0] });`,
      [paths],
    );
  }
  // Opens the settings sheet with the Files section's button and starts the queue with the
  // form's submit button, both clicked as a person would.
  async function protectReady(label) {
    await session.click(await session.findXPath(button(label)));
    // The sheet slides in: a click lands where the button is once every animation has finished.
    await session.waitFor(`return document.querySelector("[data-slot=sheet-content][data-state=open] form button[type=submit]") &&
      document.getAnimations().every((a) => a.playState === "finished" || a.effect?.getTiming().iterations === Infinity)`);
    await shot(`settings-${label.split(" ")[1]}`);
    await session.click(await session.find("[data-slot=sheet-content] form button[type=submit]"));
  }
  // Parsed here: WebDriver's own object transfer does not keep the order of keys.
  async function history() {
    return JSON.parse((await session.script(`return localStorage.getItem("lv.history")`)) ?? "[]");
  }

  before(async () => {
    home = privateHome();
    const media = join(home.home, "Pictures");
    files = {
      image: join(media, "photo.png"),
      audio: join(media, "song.flac"),
      other: join(media, "notes.txt"),
      video: join(media, "clip.mp4"),
    };
    mkdirSync(media);
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", files.image);
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-f", "lavfi", "-i", "anoisesrc=d=3:a=0.05",
      "-filter_complex", "amix=inputs=2", "-ac", "2", "-ar", "44100", files.audio);
    writeFileSync(files.other, "notes, not media\n");
    // Long enough that its job is still running when the test cancels it, with burnt-in text.
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=20", "-f", "lavfi", "-i", "sine=frequency=330:duration=20",
      "-vf", "drawtext=text='LARKVANE':fontsize=64:fontcolor=white:x=40:y=620", "-c:v", "libx264", "-preset", "ultrafast",
      "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", files.video);
    outDir = join(home.home, "Documents", "Larkvane");
    cache = join(home.home, ".cache", "studio.larkvane.Larkvane");

    driver = await startDriver(home.env);
    session = await Session.open(driver.base);
    await session.waitFor(`return document.querySelector("#tab-protect")`);
    await session.script(RECORDER);
  });
  after(async () => {
    if (session) await Promise.race([session.close(), sleep(5000)]);
    stopDriver(driver);
    // Whatever outlived the test would hold the runner's output open: end it.
    for (const { pid } of home ? startedIn(home.home) : []) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // gone meanwhile
      }
    }
  });

  test("a drop of an image, an audio file and a text file probes each: ready with its facts, or failed", async () => {
    await session.script(`window.__LARKVANE__.receive({ kind: "drag", over: true })`);
    assert.ok(await session.script(`return document.querySelector("[data-dragging]") !== null`), "the drop zone lights up while dragging");
    await drop([files.image, files.audio, files.other]);
    await waitForRows((r) => r.length === 3 && r.every((x) => x.status !== "checking"), "the three rows are probed");
    await shot("dropped");
    assert.equal(await session.script(`return document.querySelector("[data-dragging]")`), null, "the highlight ends with the drop");

    const states = await session.script("return window.__states");
    for (const name of ["photo.png", "song.flac", "notes.txt"]) {
      assert.ok(states.includes(`${name}|checking|Checking|`), `${name} was shown checking first: ${JSON.stringify(states)}`);
    }
    const byName = Object.fromEntries((await rows()).map((r) => [r.name, r]));
    const cases = [
      { name: "photo.png", status: "ready", badge: "Ready", line: /^320×240 · \d+(\.\d)? KB$/ },
      { name: "song.flac", status: "ready", badge: "Ready", line: /^0:03 · \d+(\.\d)? KB$/ },
      { name: "notes.txt", status: "failed", badge: "Failed", line: /^unsupported file type$/ },
    ];
    for (const c of cases) {
      const row = byName[c.name];
      assert.ok(row, `${c.name} has a row`);
      assert.equal(row.status, c.status, `${c.name}: ${JSON.stringify(row)}`);
      assert.equal(row.badge, c.badge, c.name);
      assert.match(row.line, c.line, c.name);
    }
    assert.ok(await session.findXPath(button("Protect 2 files")), "the Files button counts the two ready rows");
  });

  test("protecting the queue saves <stem>-protected files in the output folder and keeps the thumbnail", async () => {
    await protectReady("Protect 2 files");
    await waitForRows(
      (r) => ["photo.png", "song.flac"].every((n) => r.some((x) => x.name === n && ["done", "failed"].includes(x.status))),
      "both jobs end",
    );
    await shot("protected");
    const byName = Object.fromEntries((await rows()).map((r) => [r.name, r]));
    const cases = [
      { name: "photo.png", saved: "photo-protected.png" },
      { name: "song.flac", saved: "song-protected.flac" },
    ];
    for (const c of cases) {
      assert.deepEqual(
        [byName[c.name].status, byName[c.name].badge, byName[c.name].line],
        ["done", "Protected", c.saved],
        `${c.name}: ${JSON.stringify(byName[c.name])}`,
      );
    }
    assert.deepEqual(readdirSync(outDir).sort(), cases.map((c) => c.saved).sort(), "the output folder holds exactly the results");
    for (const [input, saved] of [[files.image, "photo-protected.png"], [files.audio, "song-protected.flac"]]) {
      assert.ok(!readFileSync(input).equals(readFileSync(join(outDir, saved))), `${saved} is changed from its input`);
    }

    // One job at a time, in list order: the audio job starts only once the image is done.
    const states = await session.script("return window.__states");
    const order = states.filter((s) => /^(photo\.png|song\.flac)\|(running|done)\|/.test(s)).map((s) => s.split("|").slice(0, 2).join(" "));
    assert.deepEqual([...new Set(order)], ["photo.png running", "photo.png done", "song.flac running", "song.flac done"], JSON.stringify(states));

    const entries = await history();
    assert.deepEqual(entries.map((e) => e.name), ["song.flac", "photo.png"], "newest first");
    const [song, photo] = entries;
    assert.equal(photo.output, join(outDir, "photo-protected.png"));
    assert.equal(photo.thumb, join(cache, "thumbs", `${photo.id}.jpg`));
    assert.ok(existsSync(photo.thumb), `the thumbnail is kept at ${photo.thumb}`);
    assert.equal(song.thumb, null, "audio has no thumbnail");
    assert.deepEqual([photo.methods, song.methods], [["glaze"], ["harmony"]]);
    assert.deepEqual(readdirSync(join(cache, "jobs")), [], "no job folder is left behind");
  });

  test("History lists both entries, the image with its real thumbnail; the metrics are kept", async () => {
    const [song, photo] = await history();
    assert.ok(photo, "two entries were recorded");
    await session.click(await session.find("#tab-history"));
    const thumb = `document.querySelector('button[aria-label="Compare photo.png"] img')`;
    try {
      await session.waitFor(`const i = ${thumb}; return i && i.complete && i.naturalWidth > 0`);
    } finally {
      await shot("history");
    }
    // Each card's text lines: the name, the saved file with its time, the methods.
    const cards = await session.script(`return [...document.querySelectorAll("#panel-history li")].map((li) => [...li.querySelector("button + div").children].map((line) => line.textContent))`);
    assert.equal(cards.length, 2);
    assert.deepEqual(cards.map((c) => [c[0], c[1].split(" · ")[0], c[2]]), [
      ["song.flac", "song-protected.flac", "harmony"],
      ["photo.png", "photo-protected.png", "glaze"],
    ]);
    assert.ok(await session.script(`return document.querySelector('button[aria-label="Compare song.flac"] svg[data-icon="eighth-notes"]') !== null`));
    assert.equal(await session.script(`return document.querySelector("#tab-history").textContent`), "History (2)");

    // The engine's metrics, as the job's done event carried them: numbers within the cloak's bound.
    assert.deepEqual(Object.keys(photo.metrics), ["Embedding shift", "L∞ (/255)", "PSNR (dB)", "SSIM"]);
    assert.ok(photo.metrics["L∞ (/255)"] <= 13 && photo.metrics["L∞ (/255)"] > 0, JSON.stringify(photo.metrics));
    assert.ok(photo.metrics["PSNR (dB)"] > 30 && photo.metrics.SSIM > 0.9, JSON.stringify(photo.metrics));
    assert.ok(Object.keys(song.metrics).length > 0, `the audio entry has metrics: ${JSON.stringify(song.metrics)}`);
    assert.ok(Object.values(song.metrics).every((v) => typeof v === "number"), JSON.stringify(song.metrics));
  });

  test("Compare shows the real original and protected image, then the audio entry's two players", async () => {
    await session.click(await session.find('button[aria-label="Compare photo.png"]'));
    const loaded = (alt) => `(() => { const i = document.querySelector('img[alt="${alt}"]'); return i && i.complete && i.naturalWidth > 0 ? [i.naturalWidth, i.naturalHeight] : null; })()`;
    let sizes;
    try {
      sizes = await session.waitFor(`const o = ${loaded("Original: photo.png")}, p = ${loaded("Protected: photo.png")}; return o && p && [o, p]`);
    } finally {
      await shot("compare-image");
    }
    assert.deepEqual(sizes, [[320, 240], [320, 240]]);
    const cells = await session.script(`return [...document.querySelectorAll("[role=dialog] .tabular-nums")].map((v) => [v.previousElementSibling.textContent, v.textContent])`);
    assert.deepEqual(cells.map(([label]) => label), ["Embedding shift", "L∞ (/255)", "PSNR (dB)", "SSIM"]);
    assert.ok(cells.every(([, value]) => /^\d+(\.\d+)?$/.test(value)), JSON.stringify(cells));

    // The left arrow moves to the newer entry: the audio file, with one player per file.
    await session.pressKey(ARROW_LEFT);
    const ready = (label) => `(() => { const a = document.querySelector('audio[aria-label="${label}"]'); return a && a.readyState >= 1 ? a.duration : (a && a.error ? "error " + a.error.code : null); })()`;
    let durations;
    try {
      durations = await session.waitFor(`const o = ${ready("Original: song.flac")}, p = ${ready("Protected: song.flac")}; return o !== null && p !== null && [o, p]`);
    } finally {
      await shot("compare-audio");
    }
    for (const d of durations) assert.ok(typeof d === "number" && Math.abs(d - 3) < 0.1, `the players read the clips: ${JSON.stringify(durations)}`);
    await session.pressKey(ESCAPE);
    await session.waitFor(`return document.querySelector("[role=dialog]") === null`);
  });

  test("cancelling a running video job stops the engine and leaves no result", async () => {
    await session.click(await session.find("#tab-protect"));
    await drop([files.video]);
    await waitForRows((r) => r.some((x) => x.name === "clip.mp4" && x.status !== "checking"), "the video is probed");
    const clip = (await rows()).find((r) => r.name === "clip.mp4");
    assert.deepEqual([clip.status, clip.line.split(" · ").slice(0, 2)], ["ready", ["1280×720", "0:20"]], JSON.stringify(clip));

    await protectReady("Protect 1 file");
    try {
      await session.waitFor(
        `return [...document.querySelectorAll("#panel-protect li[data-status=running]")].some((li) => /Cloaking frames/.test(li.innerText))`,
      );
    } catch {
      assert.fail(`the video job never reached its frames: ${JSON.stringify(await rows())}`);
    }
    const running = processesOf(home.home);
    assert.ok(running.some((p) => p.includes("larkvane-engine") && p.includes("--type=video")), running.join("\n"));
    assert.ok(running.some((p) => /^\d+ ffmpeg /.test(p)), `its ffmpeg pipeline runs: ${running.join("\n")}`);
    // The row shows the engine's progress: its percentage, its message and the bar.
    const progress = await session.script(`const li = document.querySelector("#panel-protect li[data-status=running]");
      return [li.querySelector("[data-slot=badge]").textContent, li.querySelector("[data-slot=progress]")?.getAttribute("aria-label")]`);
    assert.match(progress[0], /^\d+%$/);
    assert.equal(progress[1], `Protecting ${progress[0]}`);
    assert.ok(Number.parseInt(progress[0]) > 0, JSON.stringify(progress));
    await shot("video-running");

    await session.click(await session.findXPath(`//li[.//div[@title='clip.mp4']]//button[normalize-space()='Cancel']`));
    await waitForRows((r) => r.some((x) => x.name === "clip.mp4" && !["running", "queued"].includes(x.status)), "the job ends");
    await shot("video-cancelled");
    const ended = (await rows()).find((r) => r.name === "clip.mp4");
    assert.deepEqual([ended.status, ended.badge, ended.line], ["cancelled", "Cancelled", "Cancelled"]);

    await until(() => processesOf(home.home).length === 0, "the engine and ffmpeg to end").catch(() => undefined);
    assert.deepEqual(processesOf(home.home), [], "no engine or ffmpeg process of this run remains");
    assert.deepEqual(readdirSync(outDir).sort(), ["photo-protected.png", "song-protected.flac"], "no partial result");
    assert.deepEqual(readdirSync(join(cache, "jobs")), [], "the job folder is removed");
    assert.equal((await history()).length, 2, "a cancelled job leaves no history entry");
  });

  test("a real drop of a folder and a file through the shell: the file is probed, the folder gets its own message", async () => {
    const album = join(home.home, "Pictures", "Album");
    mkdirSync(album);
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", join(album, "inside.png"));
    const coffee = join(home.home, "Pictures", "coffee.png");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", coffee);
    const passing = join(home.home, "Pictures", "passing.png");
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", passing);
    await session.click(await session.find("#tab-protect"));
    await session.click(await session.findXPath(button("Clear finished")));
    const rect = await session.get("/window/rect");
    const drag = (...args) => spawnSync("/usr/bin/python3", [join(import.meta.dirname, "drag_files.py"), ...args],
      { encoding: "utf8", timeout: 30000 });
    const centre = [String(Math.round(rect.x + rect.width / 2)), String(Math.round(rect.y + rect.height / 2))];
    // A file carried over the window and back is not dropped: it must not be added.
    const passed = drag("--pass-over", ...centre, passing);
    assert.equal(passed.status, 2, `the drag that passed over ended without a drop: ${passed.stderr}`);
    const dragged = drag(...centre, album, coffee);
    assert.equal(dragged.status, 0, `the window accepted the drop: ${dragged.stderr}`);
    await waitForRows((r) => r.length === 2 && r.every((x) => x.status !== "checking"), "both dropped paths get a row");
    await shot("folder-dropped");
    assert.deepEqual((await rows()).map((r) => [r.name, r.status, r.line.replace(/ · [\d.]+ [KM]?B$/, "")]), [
      ["Album", "failed", "This is a folder: drop the files inside it instead"],
      ["coffee.png", "ready", "64×48"],
    ]);
    assert.equal(await session.script(`return document.querySelector("[data-dragging]")`), null, "the highlight ends with the drop");
  });

  test("ending the session ends the program and every process it started", async () => {
    await session.close();
    session = null;
    const left = () => startedIn(home.home).filter((p) => p.pid !== driver.child.pid);
    await until(() => left().length === 0, "the program and its processes to end").catch(() => undefined);
    assert.deepEqual(left().map((p) => `${p.pid} ${p.command}`), []);
  });
});
