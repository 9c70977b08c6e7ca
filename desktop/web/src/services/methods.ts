import type { MediaType } from "./types";

/** The file dialog's filters; dropped files are never filtered by name. */
export const mediaExtensions: Record<MediaType, readonly string[]> = {
  image: ["png", "jpg", "jpeg", "webp"],
  audio: ["wav", "mp3", "flac", "ogg"],
  video: ["mp4", "mov", "mkv"],
};

export interface MethodLabel {
  label: string;
  help: string;
  /** Reference data only: no screen shows it. */
  source?: { url: string; license: string };
}

// Table order is the order of the settings form. The source links name each upstream
// repository; the commit each add-on pins is carried by the add-on's own bundle.
export const MethodLabels: Record<string, MethodLabel> = {
  glaze: { label: "Glaze-style: style cloak", help: "Shifts the style signature models learn from" },
  nightshade: { label: "Nightshade-style: concept poison", help: "Ties the image to a different concept" },
  antidreambooth: {
    label: "Anti-DreamBooth",
    help: "Stops personalized models of faces and subjects",
    source: { url: "https://github.com/VinAIResearch/Anti-DreamBooth", license: "AGPL-3.0" },
  },
  mist: {
    label: "Mist",
    help: "Stops style mimicry and fine-tuning",
    source: { url: "https://github.com/psyker-team/mist", license: "GPL-3.0" },
  },
  photoguard: {
    label: "PhotoGuard",
    help: "Makes AI edits of the image fail",
    source: { url: "https://github.com/MadryLab/photoguard", license: "MIT" },
  },
  antiprompt: {
    label: "Anti-Prompt",
    help: "Stops image-to-video AI from animating the image",
    source: { url: "", license: "MIT" },
  },
  harmony: { label: "HarmonyCloak-style: music", help: "Noise hidden under your music's masking threshold" },
  vanish: {
    label: "Text removal",
    help: "Erases the text areas you mark (subtitles, watermarks) in every frame. The areas stay fixed for the whole video.",
  },
  safespeech: {
    label: "SafeSpeech: voice",
    help: "Stops voice cloning from English speech",
    source: { url: "", license: "MIT + AGPL-3.0" },
  },
};

export type Tier = "standard" | "research";

const PLACEMENT: Record<string, { media: MediaType; tier: Tier }> = {
  glaze: { media: "image", tier: "standard" },
  nightshade: { media: "image", tier: "standard" },
  antidreambooth: { media: "image", tier: "research" },
  mist: { media: "image", tier: "research" },
  photoguard: { media: "image", tier: "research" },
  antiprompt: { media: "image", tier: "research" },
  harmony: { media: "audio", tier: "standard" },
  safespeech: { media: "audio", tier: "research" },
  vanish: { media: "video", tier: "standard" },
};

export interface MethodEntry {
  id: string;
  name: string;
  media: MediaType;
  tier: Tier;
  available: boolean;
  reason?: string;
}

export const NOT_IN_THIS_VERSION = "Not in this version of the app";

/** One entry per known method, in table order; `offered` is the engine's own list. */
export function methodCatalog(offered: unknown): MethodEntry[] {
  const list = Array.isArray(offered) ? offered : [];
  return Object.entries(MethodLabels).map(([id, row]) => {
    const { media, tier } = PLACEMENT[id];
    const entry: MethodEntry = { id, name: row.label, media, tier, available: list.includes(id) };
    if (!entry.available) entry.reason = NOT_IN_THIS_VERSION;
    return entry;
  });
}
