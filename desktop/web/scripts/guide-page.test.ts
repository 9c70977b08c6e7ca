import { describe, expect, it } from "vitest";
// @ts-expect-error: a plain script module of the page build
import { NONCE, guidePage } from "./guide-page.mjs";

const measured = {
  "glaze|0.01": { "PSNR (dB)": 46.7321, SSIM: 0.9981, "L∞ (/255)": 3, "Embedding shift": 0.01 },
  "glaze|0.03": { "PSNR (dB)": 37.2, SSIM: 0.985, "L∞ (/255)": 8 },
  "glaze|0.05": { "PSNR (dB)": 32.8125, SSIM: 0.9614, "L∞ (/255)": 12.75 },
  "glaze|0.1": { "PSNR (dB)": 26.8, SSIM: 0.866, "L∞ (/255)": 25 },
  "glaze|0.2": { "PSNR (dB)": 20.8, SSIM: 0.644, "L∞ (/255)": 51 },
  "nightshade|0.05": { "PSNR (dB)": 32.8, SSIM: 0.99, "L∞ (/255)": 13 },
  "stacked|0.05": { "PSNR (dB)": null, SSIM: 0.97, "L∞ (/255)": 12 },
};

describe("guidePage", () => {
  it("captions every picture with the measured numbers, rounded", () => {
    const page: string = guidePage(measured);
    expect(page).toContain("<figcaption>ε0.01 · PSNR 46.7 dB · L∞ 3/255 · SSIM 0.998</figcaption>");
    expect(page).toContain("<figcaption>ε0.05 · PSNR 32.8 dB · L∞ 13/255 · SSIM 0.961</figcaption>");
    expect(page).toContain("<td>47 – 37 dB</td>");
    expect(page).toContain("<td>about 27 dB</td>");
    expect(page).toContain("(SSIM 0.990 against 0.961 at ε 0.05)");
    expect(page).toContain("Original · PSNR inf dB · L∞ 0/255 · SSIM 1.000");
  });

  it("leaves a number out where the run did not measure it", () => {
    const page: string = guidePage(measured);
    expect(page).toMatch(/alt="Protected at intensity 0.05" loading="lazy"><figcaption>ε0.05<\/figcaption>/);
  });

  it.each([
    ["no metrics file", null],
    ["an empty object", {}],
  ])("builds the texts without numbers from %s", (_, metrics) => {
    const page: string = guidePage(metrics);
    expect(page).toContain("<title>Choosing your protection · Larkvane Studio</title>");
    expect(page).toContain(`<style nonce="${NONCE}">`);
    expect(page).not.toMatch(/PSNR \d/);
    expect(page).not.toContain("SSIM 1.000");
    expect(page).toContain('<a href="/third-party.html">third-party code &amp; licenses</a>');
    expect(page).not.toMatch(/<script|style="/);
  });
});
