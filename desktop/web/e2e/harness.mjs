// A small end-to-end harness: a static server for the production build on 127.0.0.1, the
// system's Chromium driven by playwright-core, and a runner that prints a summary.
import { createServer } from "node:http";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { randomBytes } from "node:crypto";
import { deflateSync, crc32 } from "node:zlib";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { NONCE } from "../scripts/guide-page.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "..");
export const dist = join(root, "dist");
export const results = join(root, "test-results");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".json": "application/json",
  ".mp4": "video/mp4",
  ".webm": "video/webm",
  ".wav": "audio/wav",
};

function policy(nonce) {
  const style = nonce ? `style-src 'self' 'nonce-${nonce}'` : "style-src 'self' 'unsafe-inline'";
  return [
    "default-src 'self'",
    "img-src 'self' asset: http://asset.localhost data: blob:",
    "media-src 'self' asset: http://asset.localhost",
    "connect-src ipc: http://ipc.localhost",
    style,
    "script-src 'self'",
  ].join("; ");
}

/** A solid-free test picture: an RGB PNG with gradients, so differences are visible. */
export function makePng(width, height, shift = 0) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x++) {
      const i = row + 1 + x * 3;
      raw[i] = (x * 255) / width;
      raw[i + 1] = (y * 255) / height;
      raw[i + 2] = ((x + y + shift) * 7) % 256;
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** Media files the stand-in shell serves through its asset URLs, made at test time. */
export function makeFixtures() {
  const dir = mkdtempSync(join(tmpdir(), "larkvane-e2e-"));
  const files = {};
  const png = join(dir, "picture.png");
  writeFileSync(png, makePng(480, 360));
  const protectedPng = join(dir, "picture-protected.png");
  writeFileSync(protectedPng, makePng(480, 360, 40));
  files.png = png;
  files.protectedPng = protectedPng;
  const clip = (name, size, seconds) => {
    const path = join(dir, `${name}.webm`);
    const made = spawnSync(
      "ffmpeg",
      ["-v", "error", "-f", "lavfi", "-i", `testsrc=size=${size}:rate=25:duration=${seconds}`, "-c:v", "libvpx", "-b:v", "300k", "-y", path],
      { stdio: "ignore" },
    );
    return made.status === 0 ? path : undefined;
  };
  files.clip = clip("clip", "320x180", 3);
  // The mark-text editor's shapes: a phone's portrait clip, a square one and a 21:9 one.
  files.shapes = { portrait: clip("portrait", "180x320", 1), square: clip("square", "240x240", 1), wide: clip("wide", "420x180", 1) };
  return { dir, files, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

/** Serves dist/ with the page policy; /__files/<path> serves the fixture file `fileFor(path)`. */
export function serve(fileFor) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname.startsWith("/__files/")) {
      const wanted = decodeURIComponent(url.pathname.slice("/__files/".length));
      const file = fileFor(wanted);
      if (!file || !existsSync(file)) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(readFileSync(file));
      return;
    }
    let path = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, "");
    if (path === "/" || path === "") path = "/desktop.html";
    const file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end("not found");
      return;
    }
    let body = readFileSync(file);
    const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" };
    if (extname(file) === ".html") {
      let text = body.toString("utf8");
      let nonce = null;
      if (text.includes(NONCE)) {
        nonce = randomBytes(8).readBigUInt64BE().toString();
        text = text.split(NONCE).join(nonce);
      }
      headers["Content-Security-Policy"] = policy(nonce);
      body = Buffer.from(text, "utf8");
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((done) => {
    server.listen(0, "127.0.0.1", () => done({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

export function chromiumPath() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      const found = execFileSync("which", [name], { encoding: "utf8" }).trim();
      if (found) return found;
    } catch {
      // try the next name
    }
  }
  return null;
}

export async function launch() {
  const executablePath = chromiumPath();
  if (!executablePath) throw new Error("chromium was not found on PATH");
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath, args, headless: true });
}

export function ensureResults() {
  mkdirSync(results, { recursive: true });
}

export const fakeShellSource = readFileSync(join(here, "fake-shell.js"), "utf8");
