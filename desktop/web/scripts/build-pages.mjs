// Writes the static pages guide.html and third-party.html into dist/ and copies the guide
// media. The numbers on the guide come from guide-media/metrics.json, written by
// scripts/make-guide-assets from a run of the engine; without it the pages carry no numbers.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const repo = resolve(root, "..", "..");
const dist = join(root, "dist");
const media = join(root, "guide-media");
const NONCE = "__LARKVANE_STYLE_NONCE__";

const escape = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, "utf8"));
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------- guide media

const EPS = ["0.01", "0.03", "0.05", "0.10", "0.20"];
const METHODS = ["glaze", "nightshade", "stacked"];
const short = (eps) => String(Number(eps));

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
const metric = (method, eps, label) => {
  const value = metrics?.[`${method}|${short(eps)}`]?.[label];
  return typeof value === "number" && Number.isFinite(value) ? value : null;
};

// ---------------------------------------------------------------- guide page

const GUIDE_STYLE = `
:root { color-scheme: dark; }
body { max-width: 1080px; margin: 0 auto; padding: 24px 16px 48px; background: #0a0a0a; color: #e5e5e5;
  font: 15px/1.6 ui-sans-serif, system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
h1 { font-size: 26px; } h2 { font-size: 19px; margin-top: 40px; } h3 { font-size: 16px; }
a { color: #93c5fd; }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; vertical-align: top; padding: 6px 8px; border-bottom: 1px solid #262626; }
.strip { display: flex; flex-wrap: wrap; gap: 12px; }
figure { margin: 0; max-width: 210px; }
figure img { width: 200px; height: auto; border-radius: 6px; display: block; }
figcaption { font-size: 12px; color: #a3a3a3; margin-top: 4px; }
.closeup { width: 584px; max-width: 100%; border-radius: 6px; }
.note { border-left: 3px solid #3b82f6; background: #111; padding: 10px 14px; margin: 16px 0; }
.muted { color: #a3a3a3; }
`;

function caption(method, eps) {
  const psnr = metric(method, eps, "PSNR (dB)");
  const linf = metric(method, eps, "L∞ (/255)");
  const ssim = metric(method, eps, "SSIM");
  if (psnr === null || linf === null || ssim === null) return `ε${eps}`;
  return `ε${eps} · PSNR ${psnr.toFixed(1)} dB · L∞ ${Math.round(linf)}/255 · SSIM ${ssim.toFixed(3)}`;
}

function img(file, alt, extra = "") {
  return `<img src="/guide/${file}" alt="${escape(alt)}" loading="lazy"${extra}>`;
}

function strips(method) {
  const pictures = [
    `<figure>${img("original.png", "Original")}<figcaption>Original${metrics ? " · PSNR inf dB · L∞ 0/255 · SSIM 1.000" : ""}</figcaption></figure>`,
    ...EPS.map(
      (eps) =>
        `<figure>${img(`${method}-e${eps}.png`, `Protected at intensity ${short(eps)}`)}<figcaption>${escape(caption(method, eps))}</figcaption></figure>`,
    ),
  ];
  const diffs = EPS.map(
    (eps) =>
      `<figure>${img(`${method}-e${eps}-diff.png`, `Amplified difference at intensity ${short(eps)}`)}<figcaption>ε${eps}</figcaption></figure>`,
  );
  return `<div class="strip">${pictures.join("")}</div>
<h3>What changed (×10)</h3>
<div class="strip">${diffs.join("")}</div>`;
}

function psnrText(eps) {
  const v = metric("glaze", eps, "PSNR (dB)");
  return v === null ? null : String(Math.round(v));
}
function range(a, b) {
  const x = psnrText(a);
  const y = psnrText(b);
  return x && y ? `${x} – ${y} dB` : "—";
}
const about = (eps) => (psnrText(eps) ? `about ${psnrText(eps)} dB` : "—");
const single = (eps) => (psnrText(eps) ? `${psnrText(eps)} dB` : "—");

const ssimGlaze = metric("glaze", "0.05", "SSIM");
const ssimNight = metric("nightshade", "0.05", "SSIM");
const softer =
  ssimGlaze !== null && ssimNight !== null ? ` (SSIM ${ssimNight.toFixed(3)} against ${ssimGlaze.toFixed(3)} at ε 0.05)` : "";

const guide = `<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Choosing your protection · Larkvane Studio</title>
<style nonce="${NONCE}">${GUIDE_STYLE}</style>
</head>
<body>
<h1>Choosing your protection</h1>
<p>Every image below was made by the protection engine, on the same demo picture, with only the intensity ε changed. Judge with your own eyes, then confirm with the numbers on the job card.</p>
<p class="muted">The pictures, clips and numbers of this page are regenerated from the engine itself by the project's scripts/make-guide-assets whenever the cloaks change.${metrics ? "" : " This copy was built without a measured run, so it shows no numbers."}</p>

<h2>How to read it</h2>
<ul>
<li><strong>PSNR</strong> measures how close the protected file is to the original: 30 dB or more is visually near-identical for most art, 35 dB or more indistinguishable; below about 25 dB the change starts to show.</li>
<li><strong>L∞/255</strong> is the largest change of any single pixel: the hard ceiling you set with ε (ε 0.05 ≈ ${Math.round(0.05 * 255)} of 255 levels).</li>
<li><strong>SSIM</strong> tracks perceived structure: 0.95 or more keeps composition and detail.</li>
<li>The <strong>difference</strong> rows amplify the change ×10 to show where each method puts its energy. They are a debugging view, not what anyone sees.</li>
</ul>

<h2>Choosing ε</h2>
<table>
<tr><th>ε</th><th>typical PSNR on the demo</th><th>what you see</th><th>good for</th></tr>
<tr><td>0.01 – 0.02</td><td>${range("0.01", "0.03")}</td><td>nothing, even in the difference</td><td>portfolio-grade files, minimal or flat art, large prints</td></tr>
<tr><td>0.03 – 0.06</td><td>${range("0.03", "0.05")}</td><td>practically invisible (the 0.05 default sits here)</td><td>everyday sharing, the range the Glaze and Nightshade papers target</td></tr>
<tr><td>0.08 – 0.12</td><td>${about("0.10")}</td><td>a whisper of texture on close inspection</td><td>high-value works, aggressive scrapers</td></tr>
<tr><td>0.15 – 0.20</td><td>${single("0.20")}</td><td>visible grain, strongest effect</td><td>maximum strength when a little visible noise is acceptable</td></tr>
</table>
<div class="note"><strong>Keeping your creative quality.</strong> Stay at PSNR ≥ 30 dB and SSIM ≥ 0.95. Always choose Lossless (PNG/FLAC): JPEG or MP3 re-compression strips much of the protection. Textured or busy images hide a given ε far better than flat, minimal art, so use a lower ε for skies, gradients and clean illustrations. Protect one file first, compare it side by side, then batch the rest. Research methods optimise directly against image models; their papers find ε 0.03–0.06 effective.</div>

<h2>Glaze-style (style cloak)</h2>
<p>A faint oriented texture from a fine frequency band (a period of roughly 4–12 pixels). Models that mimic a style learn it as part of the artist's style. Busy areas get the full budget and flat areas a quarter of it, so skies and skin stay almost clean in the difference maps. The optional target text seeds the pattern: the same target always gives the same texture.</p>
${strips("glaze")}
<h3>Close-up at ε 0.10 — original (left) vs protected (right)</h3>
${img("glaze-closeup.png", "Side-by-side close-up, original versus Glaze-style protected", ' class="closeup"')}

<h2>Nightshade-style (concept poison)</h2>
<p>A coarser pattern (a period of 12–33 pixels) that drags feature extractors toward a different concept. Where the style cloak corrupts how the image looks, this one corrupts what it is. At the same ε it looks softer, because its energy sits in lower frequencies${softer}.</p>
${strips("nightshade")}
<p>${img("nightshade-closeup.png", "Side-by-side close-up, original versus Nightshade-style protected", ' class="closeup"')}</p>

<h2>Both together</h2>
<p>Ticking both combines the two signatures into one texture under one shared budget, so the total change stays within the largest ε you set (per-method ε lives under Advanced options). Stacking does not double the visual cost.</p>
${strips("stacked")}

<h2>Audio: HarmonyCloak-style</h2>
<p>ε 0.20 places the perturbation exactly at the psychoacoustic masking threshold; the 0.05 default sits 12 dB below it. ε ≤ 0.08 is inaudible on almost any material; above 0.15 a brightness may be heard on sparse passages (solo piano, quiet vocals). An SNR of 30 dB or more is transparent. Always export FLAC, never MP3.</p>

<h2>Research methods</h2>
<p>These run the official code of the papers on a GPU. Instead of adding a crafted texture, they run a short gradient-descent optimisation against a Stable Diffusion model.</p>
<table>
<tr><th>method</th><th>protects against</th><th>choosing ε</th></tr>
<tr><td>Anti-DreamBooth</td><td>someone fine-tuning a model on you: faces, subjects</td><td rowspan="4">The papers use about 0.03–0.06. A small ε already moves the model; there is rarely a reason to go above 0.08.</td></tr>
<tr><td>Mist</td><td>style mimicry and fine-tuning on image collections</td></tr>
<tr><td>PhotoGuard</td><td>AI editing: img2img and inpainting rewriting the picture</td></tr>
<tr><td>SafeSpeech (voice, English)</td><td>voice cloning and TTS training from recordings</td></tr>
</table>

<p class="muted">Larkvane Studio is an independent research prototype and cannot guarantee protection against any particular AI model. See <a href="/third-party.html">third-party code &amp; licenses</a>.</p>
</body>
</html>
`;
writeFileSync(join(dist, "guide.html"), guide);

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

function debianPackage(pkg) {
  let version = null;
  try {
    version = execFileSync("dpkg-query", ["-W", "-f", "${Version}", pkg], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    version = null;
  }
  let license = null;
  try {
    const text = readFileSync(`/usr/share/doc/${pkg}/copyright`, "utf8");
    // Only machine-readable copyright files name their licence in a field.
    if (/^Format:/.test(text)) {
      const files = text.split(/\n\s*\n/).find((p) => /^Files:\s*\*\s*$/m.test(p));
      license = /^License:\s*(.+)$/m.exec(files ?? text)?.[1]?.trim() ?? null;
    }
  } catch {
    license = null;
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
  if (existsSync(engine)) {
    try {
      const ldd = execFileSync("ldd", [engine], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
      for (const line of ldd.split("\n")) {
        const lib = /=>\s*(\/\S+)/.exec(line)?.[1];
        if (!lib) continue;
        // With the merged /usr, dpkg knows a library under /usr/lib rather than /lib.
        for (const candidate of [lib, `/usr${lib}`]) {
          try {
            const owner = execFileSync("dpkg-query", ["-S", candidate], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
            found.add(owner.split(":")[0].trim());
            break;
          } catch {
            // not this spelling of the path; a library outside any package is not listed
          }
        }
      }
    } catch {
      // no ldd: fall back to the package list below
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
