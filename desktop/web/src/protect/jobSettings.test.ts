import { describe, expect, it } from "vitest";
import type { ProbeRecord, Region } from "@/services/types";
import {
  buildJobOptions,
  defaultJobSettings,
  filesLabel,
  missingMethods,
  roundEps,
  targetAllowed,
  targetPlaceholder,
  toggleMethod,
  type JobSettings,
} from "./jobSettings";

const image: ProbeRecord = { type: "image", ext: "png" };
const audio: ProbeRecord = { type: "audio", ext: "wav" };
const video: ProbeRecord = { type: "video", ext: "mp4" };
const box: Region[] = [[0.1, 0.8, 0.8, 0.1]];

function settings(patch: Partial<JobSettings>): JobSettings {
  return { ...defaultJobSettings(), ...patch };
}

describe("buildJobOptions", () => {
  it.each([
    ["image with defaults", image, settings({}), undefined,
      { type: "image", methods: ["glaze"], format: "lossless", intensity: 0.05, target: "" }],
    ["audio with defaults", audio, settings({}), undefined,
      { type: "audio", methods: ["harmony"], format: "lossless", intensity: 0.05, target: "" }],
    ["video with defaults takes the video format", video, settings({}), box,
      { type: "video", methods: ["glaze", "harmony"], format: "original", intensity: 0.05, target: "" }],
    ["override equal to the intensity is not sent", image, settings({ methodEps: { glaze: 0.05 } }), undefined,
      { type: "image", methods: ["glaze"], format: "lossless", intensity: 0.05, target: "" }],
    ["override of a chosen method is sent", image,
      settings({ imageMethods: ["glaze", "nightshade"], methodEps: { nightshade: 0.1 } }), undefined,
      { type: "image", methods: ["glaze", "nightshade"], format: "lossless", intensity: 0.05, target: "", intensities: { nightshade: 0.1 } }],
    ["only the video's own overrides, with the marked areas", video,
      settings({ videoMethods: ["glaze", "vanish"], methodEps: { glaze: 0.08, harmony: 0.12 }, videoFormat: "lossless" }), box,
      { type: "video", methods: ["glaze", "vanish"], format: "lossless", intensity: 0.05, target: "", intensities: { glaze: 0.08 }, regions: box }],
    ["areas without vanish are not sent", video, settings({ target: "cubist" }), box,
      { type: "video", methods: ["glaze", "harmony"], format: "original", intensity: 0.05, target: "cubist" }],
    ["vanish without areas sends none", video, settings({ videoMethods: ["vanish"] }), [],
      { type: "video", methods: ["vanish"], format: "original", intensity: 0.05, target: "" }],
  ])("%s", (_, record, s, regions, expected) => {
    expect(buildJobOptions(record, s, regions)).toEqual(expected);
  });

  it("keeps the ticking order of the methods", () => {
    let list = toggleMethod(["glaze"], "nightshade", true);
    list = toggleMethod(list, "glaze", false);
    list = toggleMethod(list, "glaze", true);
    expect(buildJobOptions(image, settings({ imageMethods: list }), undefined).methods).toEqual(["nightshade", "glaze"]);
  });
});

describe("missingMethods", () => {
  it.each([
    ["defaults with all media", { image: 1, audio: 1, video: 1 }, {}, []],
    ["video with harmony alone", { image: 0, audio: 0, video: 2 }, { videoMethods: ["harmony"] }, ["video"]],
    ["audio only, no image methods", { image: 0, audio: 3, video: 0 }, { imageMethods: [] }, []],
    ["every media lacking", { image: 1, audio: 1, video: 1 }, { imageMethods: [], audioMethods: [], videoMethods: [] },
      ["image", "audio", "video"]],
    ["vanish alone is enough for video", { image: 0, audio: 0, video: 1 }, { videoMethods: ["vanish"] }, []],
  ])("%s", (_, counts, patch, expected) => {
    expect(missingMethods(counts, settings(patch as Partial<JobSettings>))).toEqual(expected);
  });
});

describe("texts and rules", () => {
  it.each([
    ["", true],
    ["cubist", true],
    ["Café au lait-2_b", true],
    ["日本語 テキスト", true],
    ["a/b", false],
    ["dot.", false],
    ["x".repeat(40), true],
    ["x".repeat(41), false],
  ])("target %j allowed: %s", (target, allowed) => {
    expect(targetAllowed(target)).toBe(allowed);
  });

  it.each([
    [["glaze"], "Target style, e.g. cubist"],
    [["glaze", "nightshade"], "Target concept, e.g. cat"],
    [["nightshade"], "Target concept, e.g. cat"],
    [[], "Target concept, e.g. cat"],
  ])("placeholder for %j", (imageMethods, text) => {
    expect(targetPlaceholder(settings({ imageMethods }))).toBe(text);
  });

  it.each([
    [0.15000000000000002, 0.15],
    [0.07 + 0.0000001, 0.07],
    [0.145, 0.15],
    [0.2, 0.2],
  ])("slider value %d is stored as %d", (raw, stored) => {
    expect(roundEps(raw)).toBe(stored);
  });

  it.each([
    [0, "Protect files"],
    [1, "Protect 1 file"],
    [3, "Protect 3 files"],
  ])("%d ready files: %s", (n, text) => {
    expect(filesLabel(n)).toBe(text);
  });
});
