// The Debian package, unpacked into a private root: what it holds, what it
// depends on, its menu entry and metainfo, the smoke run and the window, all
// started from the unpacked tree with the working folder elsewhere.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { after, before, describe, test } from "node:test";
import { BUILD, privateHome } from "../e2e/webdriver.mjs";

const APP_ID = "studio.larkvane.Larkvane";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function run(program, args, options = {}) {
  const r = spawnSync(program, args, { encoding: "utf8", timeout: 300000, ...options });
  assert.equal(r.error, undefined, `${program}: ${r.error}`);
  return r;
}

function filesUnder(root) {
  return readdirSync(root, { recursive: true })
    .map((name) => join(root, name))
    .filter((path) => !statSync(path).isDirectory())
    .map((path) => relative(root, path))
    .sort();
}

const debs = readdirSync(BUILD).filter((name) => /^larkvane_.*\.deb$/.test(name));
const deb = join(BUILD, debs[0] ?? "larkvane_missing.deb");
const field = (name) => run("dpkg-deb", ["-f", deb, name]).stdout.trim();

describe("the package", () => {
  let root;
  before(() => {
    assert.equal(debs.length, 1, `one package in ${BUILD}: ${debs}`);
    root = mkdtempSync(join(tmpdir(), "lv-package-"));
    assert.equal(run("dpkg-deb", ["-x", deb, root]).status, 0);
  });
  after(() => root && rmSync(root, { recursive: true, force: true }));

  test("is larkvane at the project's version, in section graphics", () => {
    const cache = readFileSync(join(BUILD, "CMakeCache.txt"), "utf8");
    const version = cache.match(/^CMAKE_PROJECT_VERSION:\w+=(.+)$/m)[1];
    assert.deepEqual([field("Package"), field("Version"), field("Section")], ["larkvane", version, "graphics"]);
  });

  test("depends on the libraries the programs link and on ffmpeg", () => {
    const depends = field("Depends").split(/,\s*/).map((d) => d.split(/[\s(]/)[0]);
    const needed = {
      "WebKitGTK 4.1": /^libwebkit2gtk-4\.1-\d+$/,
      "GTK 3": /^libgtk-3-\d+$/,
      libsndfile: /^libsndfile1$/,
      libpng: /^libpng16-16$/,
      libjpeg: /^libjpeg62-turbo$/,
      libwebp: /^libwebp\d+$/,
      OpenCV: /^libopencv-core\d+/,
      ffmpeg: /^ffmpeg$/,
    };
    for (const [what, pattern] of Object.entries(needed))
      assert.ok(depends.some((d) => pattern.test(d)), `${what} in Depends: ${depends.join(", ")}`);
  });

  test("installs one program in bin, the engine and add-on data in its resource folder, the entry and icons", () => {
    assert.deepEqual(filesUnder(root), [
      "usr/bin/larkvane",
      "usr/lib/larkvane/addon/bundles.lock.json",
      "usr/lib/larkvane/addon/install.ps1",
      "usr/lib/larkvane/addon/models.lock.json",
      "usr/lib/larkvane/engine/larkvane-engine",
      `usr/share/applications/${APP_ID}.desktop`,
      `usr/share/icons/hicolor/32x32/apps/${APP_ID}.png`,
      `usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`,
      `usr/share/metainfo/${APP_ID}.metainfo.xml`,
    ]);
    for (const program of ["usr/bin/larkvane", "usr/lib/larkvane/engine/larkvane-engine"])
      assert.equal(statSync(join(root, program)).mode & 0o777, 0o755, program);
    const png = readFileSync(join(root, `usr/share/icons/hicolor/32x32/apps/${APP_ID}.png`));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [32, 32], "the 32 × 32 icon's size");
  });

  test("has a menu entry and metainfo that the validators accept", () => {
    const entry = join(root, `usr/share/applications/${APP_ID}.desktop`);
    const validated = run("desktop-file-validate", [entry]);
    assert.equal(validated.status, 0, validated.stdout + validated.stderr);
    const text = readFileSync(entry, "utf8");
    assert.match(text, /^Exec=larkvane$/m);
    assert.match(text, new RegExp(`^Icon=${APP_ID}$`, "m"));
    // What `appstreamcli validate` checks of the metainfo, and that the entry it launches is installed.
    const tree = run("appstreamcli", ["validate-tree", "--no-net", root]);
    assert.equal(tree.status, 0, tree.stdout + tree.stderr);
  });

  test("passes every self-test check from the unpacked tree, started from another folder", () => {
    const { env, home } = privateHome();
    delete env.LARKVANE_RESOURCES;
    delete env.DISPLAY;
    const r = run(join(root, "usr/bin/larkvane"), ["--smoke", "result.json"], { cwd: home, env });
    const result = JSON.parse(readFileSync(join(home, "result.json"), "utf8"));
    assert.equal(r.status, 0, JSON.stringify(result));
    assert.equal(result.ok, true);
    // A check skipped for want of ffmpeg counts as passed in the self-test itself.
    const notOk = Object.entries(result.checks).filter(([, outcome]) => outcome !== "ok");
    assert.deepEqual(notOk, []);
    assert.ok("mp4" in result.checks, Object.keys(result.checks).join(", "));
  });

  test("opens its window from the unpacked tree, titled Larkvane", async () => {
    const { env, home } = privateHome();
    delete env.LARKVANE_RESOURCES;
    const window = spawn(join(root, "usr/bin/larkvane"), [], { cwd: home, env, stdio: "ignore" });
    try {
      let tree = "";
      for (let i = 0; i < 100 && !/"Larkvane": \("larkvane" "Larkvane"\)/.test(tree); i++) {
        await sleep(200);
        assert.equal(window.exitCode, null, "the program keeps running");
        tree = run("xwininfo", ["-root", "-tree"]).stdout;
      }
      assert.match(tree, /"Larkvane": \("larkvane" "Larkvane"\)/);
    } finally {
      window.kill("SIGTERM");
      await new Promise((r) => window.once("exit", r));
    }
    assert.equal(window.signalCode, null, "SIGTERM ends the event loop cleanly");
  });
});
