// The full guide page, built from the engine's measured metrics; without them it carries no numbers.

export const NONCE = "__LARKVANE_STYLE_NONCE__";
const EPS = ["0.01", "0.03", "0.05", "0.10", "0.20"];
const short = (eps) => String(Number(eps));

export const escape = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

/** Reads one measured number, or null; `any` tells whether there are measurements at all. */
function lookup(metrics) {
  const metric = (method, eps, label) => {
    const value = metrics?.[`${method}|${short(eps)}`]?.[label];
    return typeof value === "number" && Number.isFinite(value) ? value : null;
  };
  metric.any = metrics !== null && typeof metrics === "object" && Object.keys(metrics).length > 0;
  return metric;
}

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

function caption(metric, method, eps) {
  const psnr = metric(method, eps, "PSNR (dB)");
  const linf = metric(method, eps, "L∞ (/255)");
  const ssim = metric(method, eps, "SSIM");
  if (psnr === null || linf === null || ssim === null) return `ε${eps}`;
  return `ε${eps} · PSNR ${psnr.toFixed(1)} dB · L∞ ${Math.round(linf)}/255 · SSIM ${ssim.toFixed(3)}`;
}

function img(file, alt, extra = "") {
  return `<img src="/guide/${file}" alt="${escape(alt)}" loading="lazy"${extra}>`;
}

function strips(metric, method) {
  const pictures = [
    `<figure>${img("original.png", "Original")}<figcaption>Original${metric.any ? " · PSNR inf dB · L∞ 0/255 · SSIM 1.000" : ""}</figcaption></figure>`,
    ...EPS.map(
      (eps) =>
        `<figure>${img(`${method}-e${eps}.png`, `Protected at intensity ${short(eps)}`)}<figcaption>${escape(caption(metric, method, eps))}</figcaption></figure>`,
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

function psnrText(metric, eps) {
  const v = metric("glaze", eps, "PSNR (dB)");
  return v === null ? null : String(Math.round(v));
}
function range(metric, a, b) {
  const x = psnrText(metric, a);
  const y = psnrText(metric, b);
  return x && y ? `${x} – ${y} dB` : "—";
}
function single(metric, eps, prefix = "") {
  const v = psnrText(metric, eps);
  return v ? `${prefix}${v} dB` : "—";
}
const about = (metric, eps) => single(metric, eps, "about ");

/** The page for `metrics`: an object keyed "<method>|<ε without trailing zeros>", or null. */
export function guidePage(metrics) {
  const metric = lookup(metrics);
  const ssimGlaze = metric("glaze", "0.05", "SSIM");
  const ssimNight = metric("nightshade", "0.05", "SSIM");
  const softer =
    ssimGlaze !== null && ssimNight !== null ? ` (SSIM ${ssimNight.toFixed(3)} against ${ssimGlaze.toFixed(3)} at ε 0.05)` : "";
  return `<!doctype html>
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
<p class="muted">The pictures, clips and numbers of this page are regenerated from the engine itself by the project's scripts/make-guide-assets whenever the cloaks change.${metric.any ? "" : " This copy was built without a measured run, so it shows no numbers."}</p>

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
<tr><td>0.01 – 0.02</td><td>${range(metric, "0.01", "0.03")}</td><td>nothing, even in the difference</td><td>portfolio-grade files, minimal or flat art, large prints</td></tr>
<tr><td>0.03 – 0.06</td><td>${range(metric, "0.03", "0.05")}</td><td>practically invisible (the 0.05 default sits here)</td><td>everyday sharing, the range the Glaze and Nightshade papers target</td></tr>
<tr><td>0.08 – 0.12</td><td>${about(metric, "0.10")}</td><td>a whisper of texture on close inspection</td><td>high-value works, aggressive scrapers</td></tr>
<tr><td>0.15 – 0.20</td><td>${single(metric, "0.20")}</td><td>visible grain, strongest effect</td><td>maximum strength when a little visible noise is acceptable</td></tr>
</table>
<div class="note"><strong>Keeping your creative quality.</strong> Stay at PSNR ≥ 30 dB and SSIM ≥ 0.95. Always choose Lossless (PNG/FLAC): JPEG or MP3 re-compression strips much of the protection. Textured or busy images hide a given ε far better than flat, minimal art, so use a lower ε for skies, gradients and clean illustrations. Protect one file first, compare it side by side, then batch the rest. Research methods optimise directly against image models; their papers find ε 0.03–0.06 effective.</div>

<h2>Glaze-style (style cloak)</h2>
<p>A faint oriented texture from a fine frequency band (a period of roughly 4–12 pixels). Models that mimic a style learn it as part of the artist's style. Busy areas get the full budget and flat areas a quarter of it, so skies and skin stay almost clean in the difference maps. The optional target text seeds the pattern: the same target always gives the same texture.</p>
${strips(metric, "glaze")}
<h3>Close-up at ε 0.10 — original (left) vs protected (right)</h3>
${img("glaze-closeup.png", "Side-by-side close-up, original versus Glaze-style protected", ' class="closeup"')}

<h2>Nightshade-style (concept poison)</h2>
<p>A coarser pattern (a period of 12–33 pixels) that drags feature extractors toward a different concept. Where the style cloak corrupts how the image looks, this one corrupts what it is. At the same ε it looks softer, because its energy sits in lower frequencies${softer}.</p>
${strips(metric, "nightshade")}
<p>${img("nightshade-closeup.png", "Side-by-side close-up, original versus Nightshade-style protected", ' class="closeup"')}</p>

<h2>Both together</h2>
<p>Ticking both combines the two signatures into one texture under one shared budget, so the total change stays within the largest ε you set (per-method ε lives under Advanced options). Stacking does not double the visual cost.</p>
${strips(metric, "stacked")}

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
}
