// End-to-end tests of the production build in the system's Chromium, with the stand-in shell.
import assert from "node:assert/strict";
import { join } from "node:path";
import { ensureResults, fakeShellSource, launch, makeFixtures, results, serve } from "./harness.mjs";

const tests = [];
// The page of the running test, pictured when the test fails.
const current = { page: null };
const test = (name, fn) => tests.push({ name, fn });

const fixtures = makeFixtures();
function fileFor(path) {
  const f = fixtures.files;
  if (/-protected(?: \(\d+\))?\.png$/.test(path)) return f.protectedPng;
  if (/\.(png|jpg|jpeg|webp)$/i.test(path)) return f.png;
  const shape = /\/(portrait|square|wide)\.mp4$/.exec(path);
  if (shape) return f.shapes[shape[1]];
  if (/\.(mp4|mov|mkv|webm)$/i.test(path)) return f.clip;
  return undefined;
}

const { server, origin } = await serve(fileFor);
const browser = await launch();
ensureResults();

const HOME = "/home/artist";
const PICTURES = `${HOME}/Pictures`;

function entry(id, patch = {}) {
  return {
    id,
    name: `${id}.png`,
    type: "image",
    methods: ["glaze", "nightshade"],
    input: `${PICTURES}/${id}.png`,
    output: `${HOME}/Documents/Larkvane/${id}-protected.png`,
    thumb: `${HOME}/.cache/larkvane/thumbs/${id}.jpg`,
    metrics: { "Embedding shift": 0.0123, "L∞ (/255)": 13, "PSNR (dB)": 32.81, SSIM: null },
    warnings: [],
    time: "2026-12-27T18:00:00.000Z",
    ...patch,
  };
}

/** A fresh page with the stand-in shell; `setup` runs in the page before the app starts. */
async function open({ setup = "", viewport = { width: 1100, height: 760 }, ready = true } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  current.page = page;
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error" && /Content Security Policy|Refused to/.test(m.text())) errors.push(m.text());
  });
  await page.addInitScript(
    `window.__LARKVANE__ = { assetBase: ${JSON.stringify(origin + "/__files/")} };
     window.__violations = [];
     document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));
     ${fakeShellSource}
     ${setup}`,
  );
  await page.goto(`${origin}/desktop.html`);
  if (ready) await page.getByRole("tab", { name: "Protect" }).waitFor();
  const done = async () => {
    const violations = await page.evaluate(() => window.__violations).catch(() => []);
    await context.close();
    assert.deepEqual([...errors, ...violations], [], "the page broke its policy or threw");
  };
  return { page, done };
}

// Colour transitions settle before a picture is taken.
// A picture is a record for people, not a check: a capture that keeps failing only warns.
const shot = async (page, name) => {
  await page.waitForTimeout(250);
  await still(page);
  for (let attempt = 1; ; attempt++) {
    try {
      await page.screenshot({ path: join(results, `${name}.png`) });
      return;
    } catch (err) {
      if (attempt === 3) {
        console.log(`    (no screenshot ${name}: ${String(err.message).split("\n")[0]})`);
        return;
      }
      await page.waitForTimeout(200);
    }
  }
};
/** Waits until every finite animation (overlays sliding in) has finished. */
const still = (page) =>
  page.waitForFunction(() =>
    document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity || a.playState === "finished"),
  );
const calls = (page, name) => page.evaluate((n) => window.__fakeShell.callsOf(n), name);
const drop = (page, paths, folders) => page.evaluate(([p, f]) => window.__fakeShell.drop(p, f), [paths, folders]);
const statuses = (page) => page.locator("li[data-status]").evaluateAll((els) => els.map((e) => e.dataset.status));

// As long as Playwright's own waits: a loaded machine gets there late, not never.
async function eventually(read, expected, what) {
  const until = Date.now() + 30000;
  let last;
  for (;;) {
    last = await read();
    try {
      assert.deepEqual(last, expected);
      return;
    } catch (err) {
      if (Date.now() > until) throw new Error(`${what}: ${err.message}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

test("a failed start offers Try again, which shows the tabs with Protect selected", async () => {
  const { page, done } = await open({ ready: false, setup: `window.__fakeShell.config.infoFailures = ["could not start the engine: No such file or directory (os error 2)"];` });
  await page.getByText("The protection engine didn't start: could not start the engine: No such file or directory (os error 2)").waitFor();
  await shot(page, "boot-error");
  await page.getByRole("button", { name: "Try again" }).click();
  await page.getByRole("tab", { name: "Protect" }).waitFor();
  assert.equal(await page.getByRole("tab", { name: "Protect" }).getAttribute("aria-selected"), "true");
  assert.equal(await page.getByRole("tab", { name: "History" }).textContent(), "History");
  await done();
});

test("dropped files become rows once each; a dropped folder gets a row message of its own", async () => {
  const { page, done } = await open();
  await page.getByText("No files yet. Drop some above or choose files.").waitFor();
  await drop(page, [`${PICTURES}/picture.png`, `${HOME}/Music/song.wav`, `${PICTURES}/picture.png`]);
  await eventually(() => statuses(page), ["ready", "ready"], "rows after the first drop");
  await page.getByText("1920×1080 · 2 MB").waitFor();
  await page.getByText("1:02 · 1.2 MB").waitFor();
  await drop(page, [`${PICTURES}/picture.png`]);
  await drop(page, [`${PICTURES}/notes.txt`]);
  await drop(page, [`${PICTURES}/other.png`, `${PICTURES}/Album`], [`${PICTURES}/Album`]);
  await eventually(() => statuses(page), ["ready", "ready", "failed", "ready", "failed"], "rows after more drops");
  await page.getByText("unsupported file type", { exact: true }).waitFor();
  await page.getByText("This is a folder: drop the files inside it instead", { exact: true }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Protect 3 files" }).isEnabled(), true);
  await shot(page, "protect-rows");
  await page.getByRole("button", { name: "Clear finished" }).click();
  await eventually(() => statuses(page), ["ready", "ready", "ready"], "rows after Clear finished");
  await done();
});

test("a queue of an image and a song is protected in order and lands in History", async () => {
  const { page, done } = await open({ setup: `window.__fakeShell.config.dialogPaths = ["${PICTURES}/picture.png", "${HOME}/Music/song.wav"];` });
  await page.getByRole("button", { name: "Choose files" }).click();
  await eventually(() => statuses(page), ["ready", "ready"], "chosen files");
  const [dialog] = await calls(page, "shell:open_dialog");
  assert.deepEqual(dialog.args.filters.map((f) => f.name), ["Images, audio and video", "Images", "Audio", "Video"]);
  assert.equal(dialog.args.filters[0].extensions.length, 11);
  await page.getByRole("button", { name: "Protect 2 files" }).click();
  await page.getByRole("dialog").getByText("Choose protections and a strength, then start.").waitFor();
  await page.getByRole("checkbox", { name: "Nightshade-style: concept poison" }).first().click();
  await shot(page, "settings-sheet");
  await page.getByRole("dialog").getByRole("button", { name: "Protect 2 files" }).click();
  await eventually(() => statuses(page), ["done", "done"], "rows after the queue");
  await page.getByText("picture-protected.png").waitFor();
  const jobs = await calls(page, "protect");
  assert.deepEqual(
    jobs.map((j) => [j.args.input, j.args.outDir, j.args.options]),
    [
      [`${PICTURES}/picture.png`, `${HOME}/Documents/Larkvane`,
        { type: "image", methods: ["glaze", "nightshade"], format: "lossless", intensity: 0.05, target: "" }],
      [`${HOME}/Music/song.wav`, `${HOME}/Documents/Larkvane`,
        { type: "audio", methods: ["harmony"], format: "lossless", intensity: 0.05, target: "" }],
    ],
  );
  for (const j of jobs) assert.match(j.args.job, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  await shot(page, "protect-done");
  await page.getByRole("tab", { name: "History (2)" }).click();
  await page.getByText("glaze + nightshade").waitFor();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("lv.history")));
  assert.deepEqual(stored.map((e) => [e.name, e.type, e.thumb === null]), [["song.wav", "audio", true], ["picture.png", "image", false]]);
  assert.deepEqual(stored[1].metrics, { "Embedding shift": 0.0123, "L∞ (/255)": 13, "PSNR (dB)": 32.81, SSIM: null });
  await shot(page, "history");
  await done();
});

test("Cancel stops a queued row at once and a running job through the backend", async () => {
  const { page, done } = await open({ setup: `window.__fakeShell.config.autoFinish = false;` });
  await drop(page, [`${PICTURES}/a.png`, `${PICTURES}/b.png`, `${PICTURES}/c.png`]);
  await eventually(() => statuses(page), ["ready", "ready", "ready"], "dropped rows");
  await page.getByRole("button", { name: "Protect 3 files" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Protect 3 files" }).click();
  await eventually(() => statuses(page), ["running", "queued", "queued"], "started queue");
  const [first] = await calls(page, "protect");
  await page.evaluate((job) => window.__fakeShell.progress(job, 37, "Cloaking the image"), first.args.job);
  await page.getByText("37%").waitFor();
  await page.getByRole("progressbar", { name: "Protecting 37%" }).waitFor();
  await page.getByText("One file at a time · keep Larkvane open until the queue is done.").waitFor();
  await shot(page, "protect-running");
  const rows = page.locator("li[data-status]");
  await rows.nth(1).getByRole("button", { name: "Cancel" }).click();
  await rows.nth(0).getByRole("button", { name: "Cancel" }).click();
  await eventually(() => statuses(page), ["cancelled", "cancelled", "running"], "after the cancels");
  assert.deepEqual((await calls(page, "cancel")).map((c) => c.args.job), [first.args.job]);
  // The third row runs from its fresh probe on, before its job is asked for.
  const inputs = async () => (await calls(page, "protect")).map((c) => c.args.input);
  await eventually(inputs, [`${PICTURES}/a.png`, `${PICTURES}/c.png`], "jobs started");
  const started = await calls(page, "protect");
  await page.evaluate((job) => window.__fakeShell.finish(job), started[1].args.job);
  await eventually(() => statuses(page), ["cancelled", "cancelled", "done"], "after the last job");
  await done();
});

test("vanish needs marked text; areas drawn on the video travel with the job", async () => {
  const { page, done } = await open();
  await drop(page, [`${HOME}/Videos/clip.mp4`]);
  await eventually(() => statuses(page), ["ready"], "video row");
  await page.getByRole("button", { name: "Protect 1 file" }).click();
  await page.getByRole("checkbox", { name: "Text removal" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Protect 1 file" }).click();
  await page.getByText("Mark the text to remove in clip.mp4 first").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Mark text" }).click();
  const frame = page.getByTestId("region-frame");
  await frame.waitFor();
  if (fixtures.files.clip) await page.waitForFunction(() => document.querySelector("video")?.readyState >= 1);
  await still(page);
  const box = await frame.boundingBox();
  // Drawn from the bottom right towards the top left, past the frame's edge.
  await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.95);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.8, { steps: 4 });
  await page.mouse.move(box.x - 40, box.y + box.height * 0.8, { steps: 4 });
  await page.mouse.up();
  await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.3);
  await page.getByRole("button", { name: "Move area 1" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Move area 2" }).count(), 0);
  if (fixtures.files.clip) await page.getByText("0:00 / 0:03").waitFor();
  await shot(page, "region-editor");
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  // Reopening shows the same boxes: the row holds them.
  await page.getByRole("button", { name: "Text areas (1)" }).click();
  await page.getByRole("button", { name: "Move area 1" }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Protect 1 file" }).click();
  await page.getByRole("checkbox", { name: "Text removal" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Protect 1 file" }).click();
  await eventually(() => statuses(page), ["done"], "video job");
  const [job] = await calls(page, "protect");
  assert.deepEqual(job.args.options.methods, ["glaze", "harmony", "vanish"]);
  assert.equal(job.args.options.regions.length, 1);
  const [x, y, w, h] = job.args.options.regions[0];
  assert.equal(x, 0);
  assert.ok(Math.abs(y - 0.8) < 0.02 && Math.abs(x + w - 0.9) < 0.02 && Math.abs(h - 0.15) < 0.02, `area ${job.args.options.regions[0]}`);
  await done();
});

test("a job keeps running on another tab and its entry shows up in History at once", async () => {
  const { page, done } = await open({ setup: `window.__fakeShell.config.autoFinish = false;` });
  await drop(page, [`${PICTURES}/picture.png`]);
  await eventually(() => statuses(page), ["ready"], "row");
  await page.getByRole("button", { name: "Protect 1 file" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Protect 1 file" }).click();
  await eventually(async () => (await calls(page, "protect")).length, 1, "job started");
  const [job] = await calls(page, "protect");
  await page.evaluate((j) => window.__fakeShell.progress(j, 60, "Encoding"), job.args.job);
  await page.getByRole("tab", { name: "History" }).click();
  await page.getByText("Protected files show up here.").waitFor();
  await page.evaluate((j) => window.__fakeShell.finish(j), job.args.job);
  await page.getByRole("tab", { name: "History (1)" }).waitFor();
  await page.getByRole("button", { name: "Compare picture.png" }).waitFor();
  await page.getByRole("tab", { name: "Protect" }).click();
  await eventually(() => statuses(page), ["done"], "row after the job");
  await page.getByRole("button", { name: "Compare" }).click();
  await page.getByRole("img", { name: "Original: picture.png" }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("tab", { name: "History (1)" }).click();
  await page.getByRole("button", { name: "Remove from list" }).click();
  await page.getByRole("tab", { name: "Protect" }).click();
  await page.getByRole("button", { name: "Compare" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0, "a removed entry opens nothing");
  await done();
});

const seeded = (entries) => `localStorage.setItem("lv.history", ${JSON.stringify(JSON.stringify(entries))});`;

test("Compare shows both images, navigates by arrow keys and zooms", async () => {
  const entries = [
    entry("newest"),
    entry("middle", { input: `${PICTURES}/gone.png` }),
    entry("oldest", { type: "video", name: "clip.mkv", output: `${HOME}/Documents/Larkvane/clip-protected.mkv`, input: `${HOME}/Videos/clip.mkv` }),
  ];
  const setup = `${seeded(entries)} window.__fakeShell.config.missing = ["${PICTURES}/gone.png"];
    window.__fakeShell.config.records["${HOME}/Documents/Larkvane/clip-protected.mkv"] = { error: "unsupported video codec" };`;
  const { page, done } = await open({ setup });
  await page.getByRole("tab", { name: "History (3)" }).click();
  await page.getByRole("button", { name: "Compare newest.png" }).click();
  await page.getByRole("img", { name: "Original: newest.png" }).waitFor();
  await page.getByRole("img", { name: "Protected: newest.png" }).waitFor();
  await page.getByText("—").waitFor();
  await shot(page, "compare-side-by-side");
  await page.keyboard.press("ArrowLeft");
  await page.getByRole("button", { name: "Slider" }).click();
  const handle = page.getByRole("slider", { name: "Compare handle" });
  await handle.focus();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  assert.equal(await handle.getAttribute("aria-valuenow"), "54");
  assert.equal(await page.getByRole("dialog").locator('[title="newest.png"]').count(), 1);
  await shot(page, "compare-slider");
  await page.getByRole("button", { name: "Protected", exact: true }).click();
  for (let i = 0; i < 3; i++) await page.getByRole("button", { name: "Zoom in" }).click();
  assert.equal(await page.getByTestId("zoom-level").textContent(), "338%");
  await page.getByRole("button", { name: "Fit" }).click();
  assert.equal(await page.getByTestId("zoom-level").textContent(), "100%");
  await page.locator("body").press("ArrowRight");
  await page.getByText("The original file was moved or deleted.").waitFor();
  assert.equal(await page.getByRole("group", { name: "View" }).count(), 0);
  await page.getByRole("img", { name: "Protected: middle.png" }).waitFor();
  await page.keyboard.press("ArrowRight");
  await page.getByRole("button", { name: "Open in default player" }).waitFor();
  await page.getByText("Lossless MKV doesn't play inside the app.").waitFor();
  assert.equal(await page.getByText("The protected file was moved or deleted.").count(), 0);
  await page.getByLabel("Original: clip.mkv").waitFor();
  await shot(page, "compare-mkv");
  await page.keyboard.press("ArrowRight");
  await page.getByLabel("Original: clip.mkv").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Compare newest.png" }).waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0);
  await done();
});

test("History treats stored entries as data and reports opener failures", async () => {
  const hostile = entry("hostile", { name: "<img src=x onerror=alert(1)>.png", thumb: "/etc/passwd" });
  const setup = `${seeded([hostile, { id: 5 }, entry("audio", { type: "audio", thumb: null, name: "song.flac" })])}
    window.__fakeShell.config.openerError = "path not allowed on the configured scope";`;
  const { page, done } = await open({ setup });
  await page.getByRole("tab", { name: "History (2)" }).click();
  await page.getByText("<img src=x onerror=alert(1)>.png", { exact: true }).waitFor();
  assert.equal(await page.locator("main img").count(), 0, "no thumbnail outside the kept thumbnails");
  await page.getByRole("button", { name: "Open" }).first().click();
  await page.getByText("path not allowed on the configured scope").waitFor();
  await page.getByRole("button", { name: "Remove from list" }).first().click();
  await page.getByRole("tab", { name: "History (1)" }).waitFor();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("lv.history")).map((e) => e.id));
  assert.deepEqual(stored, ["audio"]);
  await done();
});

test("Settings: output folder, theme and the GPU card of a build without add-ons", async () => {
  const { page, done } = await open({ setup: `window.__fakeShell.config.folderPath = "${HOME}/Art/Protected";` });
  await page.getByRole("tab", { name: "Settings" }).click();
  await page.getByText(`${HOME}/Documents/Larkvane`).waitFor();
  await page.getByText("GPU methods need Windows with an NVIDIA graphics card.").waitFor();
  await page.getByText("Larkvane 0.1.0 · engine methods: glaze, nightshade, harmony, vanish").waitFor();
  await shot(page, "settings-dark");
  await page.getByRole("button", { name: "Choose…" }).click();
  await page.getByText(`${HOME}/Art/Protected`).waitFor();
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("lv.settings")).outDir), `${HOME}/Art/Protected`);
  await page.getByRole("radio", { name: "Light" }).click();
  assert.equal(await page.evaluate(() => document.documentElement.className.includes("dark")), false);
  assert.equal(await page.evaluate(() => localStorage.getItem("theme")), "light");
  await shot(page, "settings-light");
  await page.getByRole("radio", { name: "System" }).click();
  const dark = () => page.evaluate(() => [document.documentElement.classList.contains("dark"), document.documentElement.style.colorScheme]);
  await page.emulateMedia({ colorScheme: "dark" });
  await eventually(dark, [true, "dark"], "system theme turned dark");
  await page.emulateMedia({ colorScheme: "light" });
  await eventually(dark, [false, "light"], "system theme turned light");
  await page.getByRole("button", { name: "Use Documents/Larkvane" }).click();
  await page.getByText(`${HOME}/Documents/Larkvane`).waitFor();
  assert.equal(await page.getByRole("button", { name: "Use Documents/Larkvane" }).count(), 0);
  await page.getByRole("tab", { name: "Protect" }).click();
  await page.getByRole("tab", { name: "Settings" }).click();
  assert.equal((await calls(page, "gpu_info")).length + (await calls(page, "addon_catalog")).length, 0);
  await done();
});

test("the Guide makes no backend call and opens the full guide page", async () => {
  const { page, done } = await open();
  await page.getByRole("tab", { name: "Guide" }).click();
  await page.getByText("What each method does").waitFor();
  await page.getByRole("button", { name: "Full guide with every intensity" }).click();
  const opened = await calls(page, "shell:open_page");
  assert.deepEqual(opened.map((c) => c.args.page), ["/guide.html"]);
  const backend = (await page.evaluate(() => window.__fakeShell.calls.map((c) => c.name))).filter((n) => !n.startsWith("shell:"));
  assert.deepEqual(backend, ["app_info"]);
  await shot(page, "guide");
  await page.goto(`${origin}/guide.html`);
  await page.getByRole("heading", { name: "Choosing your protection" }).waitFor();
  await shot(page, "guide-page");
  await page.getByRole("link", { name: "third-party code & licenses" }).click();
  await page.getByRole("heading", { name: "Third-party code & licenses", exact: true }).waitFor();
  await page.getByText("lucide-react").first().waitFor();
  await shot(page, "third-party");
  await done();
});

test("keyboard: tabs, the settings sheet and its sliders work without a pointer", async () => {
  const { page, done } = await open();
  await drop(page, [`${PICTURES}/picture.png`]);
  await eventually(() => statuses(page), ["ready"], "row");
  await page.getByRole("tab", { name: "Protect" }).focus();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  assert.equal(await page.getByRole("tab", { name: "History" }).getAttribute("aria-selected"), "true");
  await drop(page, [`${PICTURES}/second.png`]);
  await page.getByRole("tab", { name: "Protect" }).click();
  await eventually(() => statuses(page), ["ready", "ready"], "a drop while History was shown");
  await page.getByRole("button", { name: "Protect 2 files" }).focus();
  await page.keyboard.press("Enter");
  const slider = page.getByRole("slider", { name: "Intensity", exact: true });
  await slider.focus();
  for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowRight");
  await page.getByText("ε 0.15").first().waitFor();
  assert.equal(await slider.getAttribute("aria-valuetext"), "ε 0.15");
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Protect 2 files" }).click();
  await page.getByRole("dialog").getByText("ε 0.05").first().waitFor();
  await page.getByRole("button", { name: "Advanced options" }).press("Enter");
  await page.getByRole("slider", { name: "Glaze-style: style cloak intensity" }).focus();
  await page.keyboard.press("ArrowLeft");
  await page.getByRole("button", { name: "reset" }).waitFor();
  await page.getByRole("textbox").fill("a/b");
  await page.getByText("Target may contain up to 40 letters, digits, spaces, '-' or '_'.").waitFor();
  await shot(page, "settings-advanced");
  await page.getByRole("dialog").getByRole("button", { name: "Protect 2 files" }).press("Enter");
  await eventually(() => statuses(page), ["done", "done"], "queue started from the keyboard");
  const jobs = await calls(page, "protect");
  assert.deepEqual(jobs[0].args.options.intensities, { glaze: 0.04 });
  assert.equal(jobs[0].args.options.target, "a/b");
  await done();
});

/** The boxes of the open dialogs and sheets, with any edge off the whole pixel grid named. */
const overlayBoxes = (page) =>
  page.locator("[data-slot=dialog-content], [data-slot=sheet-content]").evaluateAll((els) =>
    els.map((el) => {
      const r = el.getBoundingClientRect();
      return { slot: el.dataset.slot, offGrid: ["x", "y", "width", "height"].filter((k) => !Number.isInteger(r[k])) };
    }),
  );

test("every dialog and sheet sits on whole pixels", async () => {
  const { page, done } = await open({ setup: seeded([entry("newest")]) });
  await drop(page, [`${PICTURES}/picture.png`, `${HOME}/Videos/portrait.mp4`]);
  await eventually(() => statuses(page), ["ready", "ready"], "rows");
  const overlays = [
    ["the settings sheet", () => page.getByRole("button", { name: "Protect 2 files" }).click()],
    ["the mark-text dialog", () => page.getByRole("button", { name: "Mark text" }).click()],
    ["Compare", async () => {
      await page.getByRole("tab", { name: "History (1)" }).click();
      await page.getByRole("button", { name: "Compare newest.png" }).click();
      await page.getByRole("img", { name: "Protected: newest.png" }).waitFor();
    }],
  ];
  for (const [what, show] of overlays) {
    await show();
    await still(page);
    assert.deepEqual(await overlayBoxes(page), [{ slot: what === "the settings sheet" ? "sheet-content" : "dialog-content", offGrid: [] }], what);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  }
  await done();
});

test("the mark-text editor fits the window for any shape of video, every control on screen", async () => {
  if (!fixtures.files.shapes.portrait) return console.log("    (skipped: ffmpeg could not make the clips)");
  const shapes = { portrait: 180 / 320, square: 1, wide: 420 / 180 };
  for (const viewport of [{ width: 820, height: 600 }, { width: 1100, height: 760 }]) {
    const { page, done } = await open({ viewport });
    for (const [name, ratio] of Object.entries(shapes)) {
      const what = `${name} at ${viewport.width}×${viewport.height}`;
      await drop(page, [`${HOME}/Videos/${name}.mp4`]);
      await page.locator("li", { hasText: `${name}.mp4` }).getByRole("button", { name: "Mark text" }).click();
      await page.waitForFunction(() => document.querySelector("[role=dialog] video")?.readyState >= 1);
      await still(page);
      const dialog = page.getByRole("dialog");
      const parts = [
        dialog.getByRole("heading", { name: "Mark text to remove" }),
        dialog.getByRole("button", { name: "Close" }),
        page.getByTestId("region-frame"),
        dialog.getByRole("button", { name: "Play" }),
        dialog.getByRole("button", { name: "Forward 0.5 seconds" }),
        dialog.getByRole("slider", { name: "Seek" }),
        dialog.getByText("0:00 / 0:01"),
        dialog.getByText(/^Play the video to find the text/),
      ];
      for (const part of parts) {
        const b = await part.boundingBox();
        assert.ok(b && b.x >= 0 && b.y >= 0 && b.x + b.width <= viewport.width && b.y + b.height <= viewport.height,
          `${what}: ${part} lies at ${JSON.stringify(b)}`);
      }
      const frame = await page.getByTestId("region-frame").boundingBox();
      assert.ok(Math.abs(frame.width / frame.height - ratio) < 0.02, `${what}: the frame has the video's shape: ${JSON.stringify(frame)}`);
      assert.ok(frame.height >= 150, `${what}: the picture keeps a usable size: ${JSON.stringify(frame)}`);
      await shot(page, `region-editor-${name}-${viewport.width}`);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
    await done();
  }
});

test("an info tip in the settings sheet closes alone, and a click in it keeps the sheet", async () => {
  const { page, done } = await open();
  await drop(page, [`${PICTURES}/picture.png`]);
  await eventually(() => statuses(page), ["ready"], "row");
  await page.getByRole("button", { name: "Protect 1 file" }).click();
  const sheet = page.locator("[data-slot=sheet-content]");
  await sheet.getByRole("checkbox", { name: "Text removal" }).click();
  await sheet.getByRole("button", { name: /^More info: Erases the text areas/ }).click();
  const tip = page.locator("[data-slot=popover-content]");
  await tip.waitFor();
  await tip.click();
  await still(page);
  assert.equal(await sheet.count(), 1, "a click in the tip leaves the sheet open");
  await page.keyboard.press("Escape");
  await tip.waitFor({ state: "detached" });
  assert.equal(await sheet.count(), 1, "Escape closes only the tip");
  assert.equal(await sheet.getByRole("checkbox", { name: "Text removal" }).getAttribute("data-state"), "checked");
  await done();
});

test("a History card shows the saved file's time in full, even in the narrowest window", async () => {
  const long = entry("long", { output: `${HOME}/Documents/Larkvane/a-very-long-name-of-a-painting-protected.png` });
  const { page, done } = await open({ setup: seeded([long]), viewport: { width: 820, height: 600 } });
  await page.getByRole("tab", { name: "History (1)" }).click();
  const expected = await page.evaluate((t) => new Date(t).toLocaleString(), long.time);
  const time = page.getByText(` · ${expected}`, { exact: true });
  assert.ok(await time.evaluate((el) => el.scrollWidth <= el.clientWidth), "the time is not cut off");
  await done();
});

let failed = 0;
const started = Date.now();
for (const [index, { name, fn }] of tests.entries()) {
  const t0 = Date.now();
  current.page = null;
  try {
    await fn();
    console.log(`  ✓ ${name} (${Date.now() - t0} ms)`);
  } catch (err) {
    failed += 1;
    await current.page?.screenshot({ path: join(results, `failed-${index + 1}.png`) }).catch(() => undefined);
    console.log(`  ✗ ${name}\n      ${String(err?.stack ?? err).split("\n").slice(0, 6).join("\n      ")}`);
  }
}
await browser.close();
server.close();
fixtures.cleanup();
console.log(`\n end-to-end: ${tests.length - failed} passed, ${failed} failed, ${tests.length} total (${((Date.now() - started) / 1000).toFixed(1)} s)`);
process.exit(failed === 0 ? 0 : 1);
