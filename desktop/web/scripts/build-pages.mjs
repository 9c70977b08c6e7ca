// Writes the static pages guide.html and third-party.html into dist/ and copies the guide
// media. The numbers on the guide come from guide-media/metrics.json, written by
// scripts/make-guide-assets from a run of the engine; without it the pages carry no numbers.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { NONCE, escape, guidePage } from "./guide-page.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const repo = resolve(root, "..", "..");
const dist = join(root, "dist");
const media = join(root, "guide-media");

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, "utf8"));
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------- guide media

mkdirSync(join(dist, "guide"), { recursive: true });
const shipped = new Set();
if (existsSync(media)) {
  for (const name of readdirSync(media)) {
    if (name.startsWith(".") || name === "engine-components.json" || name === "README.md") continue;
    copyFileSync(join(media, name), join(dist, "guide", name));
    shipped.add(name);
  }
}
const metrics = readJson(join(media, "metrics.json"));
writeFileSync(join(dist, "guide.html"), guidePage(metrics));

// ---------------------------------------------------------------- notices page

const bundledFile = join(dist, ".bundled-packages.json");
const bundled = readJson(bundledFile) ?? [];
rmSync(bundledFile, { force: true });
// The stylesheet carries Tailwind's base layer, which no script module records.
const npmNames = [...new Set([...bundled, "tailwindcss"])].sort();
const npmRows = npmNames.map((name) => {
  const pkg = readJson(join(root, "node_modules", name, "package.json")) ?? {};
  const license = typeof pkg.license === "string" ? pkg.license : (pkg.license?.type ?? "see the package");
  return { name, version: pkg.version ?? "?", license, url: `https://www.npmjs.com/package/${name}` };
});

/** The standard output of a command, or null when it cannot run or fails. */
function output(command, args) {
  try {
    return execFileSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return null;
  }
}

function debianPackage(pkg) {
  const version = output("dpkg-query", ["-W", "-f", "${Version}", pkg])?.trim() ?? null;
  let license = null;
  try {
    const text = readFileSync(`/usr/share/doc/${pkg}/copyright`, "utf8");
    // Only machine-readable copyright files name their licence in a field.
    if (/^Format:/.test(text)) {
      const files = text.split(/\n\s*\n/).find((p) => /^Files:\s*\*\s*$/m.test(p));
      license = /^License:\s*(.+)$/m.exec(files ?? text)?.[1]?.trim() ?? null;
    }
  } catch {
    // no copyright file
  }
  return { pkg, version, license: license ?? FREE_FORM_LICENSES[pkg.replace(/[0-9.-]+$/, "")] ?? null };
}

// Packages whose copyright file is free-form prose, by package name without its ABI suffix.
const FREE_FORM_LICENSES = {
  libwebp: "BSD-3-Clause",
  libwebpmux: "BSD-3-Clause",
  libwebpdemux: "BSD-3-Clause",
  "libstdc++": "GPL-3.0-or-later with the GCC Runtime Library Exception",
  "libgcc-s": "GPL-3.0-or-later with the GCC Runtime Library Exception",
  libc: "LGPL-2.1-or-later",
};

// The engine's libraries: from the built engine when there is one, else the packages its build links.
function enginePackages() {
  const recorded = readJson(join(media, "engine-components.json"));
  if (Array.isArray(recorded?.packages) && recorded.packages.length > 0) {
    return recorded.packages.filter((p) => typeof p === "string").map(debianPackage);
  }
  const engine = join(repo, "build", "engine", "larkvane-engine");
  const found = new Set();
  // Without ldd nothing is found, and the package list below applies.
  const ldd = existsSync(engine) ? (output("ldd", [engine]) ?? "") : "";
  for (const line of ldd.split("\n")) {
    const lib = /=>\s*(\/\S+)/.exec(line)?.[1];
    if (!lib) continue;
    // With the merged /usr, dpkg knows a library under /usr/lib rather than /lib; a library
    // outside any package is not listed.
    for (const candidate of [lib, `/usr${lib}`]) {
      const owner = output("dpkg-query", ["-S", candidate]);
      if (owner === null) continue;
      found.add(owner.split(":")[0].trim());
      break;
    }
  }
  if (found.size === 0) {
    for (const p of ["libpng16-16", "libjpeg62-turbo", "libwebp7", "libwebpmux3", "libwebpdemux2", "libsndfile1",
      "libopencv-core406", "libopencv-imgproc406", "libopencv-photo406", "libssl3", "libstdc++6", "libgcc-s1", "libc6"]) found.add(p);
  }
  found.add("ffmpeg");
  return [...found].sort().map(debianPackage);
}

const NOTICE_STYLE = `
:root { color-scheme: dark; }
body { max-width: 880px; margin: 0 auto; padding: 24px 16px 48px; background: #0a0a0a; color: #e5e5e5;
  font: 15px/1.55 ui-sans-serif, system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
h1 { font-size: 24px; } h2 { font-size: 18px; margin-top: 32px; }
a { color: #93c5fd; }
code { font-size: 13px; word-break: break-all; }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; vertical-align: top; padding: 6px 8px; border-bottom: 1px solid #262626; }
.muted { color: #a3a3a3; }
`;

const row = (cells) => `<tr>${cells.map((c) => `<td>${c}</td>`).join("")}</tr>`;
const engineRows = enginePackages().map(({ pkg, version, license }) =>
  row([
    `<code>${escape(pkg)}</code>`,
    `Debian package${version ? ` ${escape(version)}` : ""}${pkg === "ffmpeg" ? " (<code>ffmpeg</code> and <code>ffprobe</code>, run as separate programs, not linked)" : ""}`,
    escape(license ?? "see /usr/share/doc/" + pkg + "/copyright"),
  ]),
);

const notices = `<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Third-party code &amp; licenses · Larkvane Studio</title>
<style nonce="${NONCE}">${NOTICE_STYLE}</style>
</head>
<body>
<h1>Third-party code &amp; licenses</h1>
<p>Larkvane Studio is an independent research prototype, affiliated with none of the projects listed here. This desktop app protects files on your own computer and ships with the open-source components below, each under its own licence. The full licence texts of the Debian packages lie in <code>/usr/share/doc/&lt;package&gt;/copyright</code>, and those of the interface libraries in each package's own licence file. The research methods run each project's official code pinned to a commit; methods marked "not enabled" are listed for transparency only.</p>

<h2>Desktop app</h2>
<table>
<tr><th>component</th><th>what it is (version, source)</th><th>licence</th></tr>
${row(["Application shell", "GTK 3 and WebKitGTK 4.1, the system web view, from Debian", "LGPL-2.1-or-later (GTK); LGPL-2.1 and BSD-2-Clause (WebKitGTK)"])}
${npmRows.map((p) => row([`<code>${escape(p.name)}</code>`, `${escape(p.version)}, <a href="${escape(p.url)}">npm</a>`, escape(p.license)])).join("\n")}
</table>

<h2>Protection engine</h2>
<table>
<tr><th>component</th><th>what it is (version, source)</th><th>licence</th></tr>
${engineRows.join("\n")}
</table>
<p>FFmpeg and libsndfile are used as separate, replaceable programs and shared libraries: you may replace them with your own builds. Their sources are those of the Debian packages named above.</p>

<h2>Research methods</h2>
<table>
<tr><th>method</th><th>upstream source</th><th>licence</th></tr>
${row(["Anti-DreamBooth (not enabled)", '<a href="https://github.com/VinAIResearch/Anti-DreamBooth">VinAIResearch/Anti-DreamBooth</a>', "AGPL-3.0"])}
${row(["Mist (not enabled)", '<a href="https://github.com/psyker-team/mist">psyker-team/mist</a>', "GPL-3.0 (taming-transformers and CLIP: MIT; advertorch: LGPL-3.0)"])}
${row(["PhotoGuard (not enabled)", '<a href="https://github.com/MadryLab/photoguard">MadryLab/photoguard</a>', "MIT"])}
${row(["SafeSpeech (not enabled)", "the authors' repository", "MIT; the <code>bert_vits2/</code> folder inside it AGPL-3.0"])}
</table>
<p class="muted">Research methods are add-ons for Windows computers with an NVIDIA graphics card; this build installs none of them.</p>

<h2>Model weights</h2>
<table>
<tr><th>weights</th><th>publisher</th><th>licence</th></tr>
${row(["Stable Diffusion v1.4 (diffusers layout and single checkpoint)", '<a href="https://huggingface.co/CompVis/stable-diffusion-v1-4">CompVis</a>', "CreativeML OpenRAIL-M"])}
${row(["CLIP ViT-L/14 text encoder", '<a href="https://huggingface.co/openai/clip-vit-large-patch14">OpenAI</a>', "See the model card"])}
</table>

<h2>Our changes to upstream code</h2>
<p>None. When a research method needs a compatibility change, the exact diff is published here.</p>

<h2>Standard methods</h2>
<p>Glaze-style, Nightshade-style and HarmonyCloak-style are this project's own implementations, inspired by the published papers. Glaze, Nightshade and HarmonyCloak publish no source code, and Larkvane Studio contains none of it.</p>
</body>
</html>
`;
writeFileSync(join(dist, "third-party.html"), notices);
console.log(`pages: guide.html (${metrics ? "with" : "without"} measured numbers, ${shipped.size} media files), third-party.html (${npmRows.length} npm packages, ${engineRows.length} engine packages)`);
