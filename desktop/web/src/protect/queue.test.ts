import { describe, expect, it } from "vitest";
import { applyProbe, newRow, pathsToAdd, secondLine, statusChanges, type FileRow, type RowStatus } from "./queue";

function row(path: string, status: RowStatus): FileRow {
  return { ...newRow(path, path), status };
}

describe("pathsToAdd", () => {
  it("adds a path once per call and never beside an unfinished row", () => {
    const statuses: RowStatus[] = ["checking", "ready", "queued", "running", "failed", "cancelled"];
    for (const status of statuses) {
      expect(pathsToAdd([row("/a.png", status)], ["/a.png", "/b.png", "/b.png"]), status).toEqual(["/b.png"]);
    }
    expect(pathsToAdd([row("/a.png", "done")], ["/a.png"])).toEqual(["/a.png"]);
  });
});

describe("applyProbe", () => {
  const rows = [newRow("k1", "/a.png"), newRow("k2", "/b.wav"), newRow("k3", "/c.mp4")];
  const keys = ["k1", "k2", "k3"];

  it("fails every row of a rejected call with its text", () => {
    const result = applyProbe(rows, keys, { error: "file not found" });
    expect(result.map((r) => [r.status, r.error])).toEqual([
      ["failed", "file not found"], ["failed", "file not found"], ["failed", "file not found"],
    ]);
  });

  it("takes records by position; missing, failed and typeless records fail the row", () => {
    const result = applyProbe(rows, keys, {
      records: [{ type: "image", path: "/a.png", size: 10 }, { path: "/b.wav", error: "audio longer than 10 minutes", code: "limit" }],
    });
    expect(result.map((r) => [r.status, r.error])).toEqual([
      ["ready", undefined], ["failed", "audio longer than 10 minutes"], ["failed", "Couldn't read this file"],
    ]);
    expect(applyProbe(rows, ["k1"], { records: [{ path: "/a.png" }] })[0].error).toBe("Couldn't read this file");
  });

  it("leaves rows of other calls and removed rows alone", () => {
    const result = applyProbe([rows[1]], ["k1", "k2"], { records: [{ type: "image" }, { type: "audio" }] });
    expect(result).toHaveLength(1);
    expect(result[0].status).toBe("ready");
  });
});

describe("secondLine", () => {
  const probe = { type: "audio" as const, seconds: 61.2, size: 1234567 };
  it.each([
    ["ready shows the summary", { status: "ready", probe }, "1:02 · 1.2 MB"],
    ["running shows its message", { status: "running", probe, message: "Cloaking" }, "Cloaking"],
    ["done shows the saved name", { status: "done", probe, message: "a-protected.flac" }, "a-protected.flac"],
    ["failed shows its error", { status: "failed", probe, error: "input file not found" }, "input file not found"],
    ["checking is empty", { status: "checking" }, ""],
  ] as const)("%s", (_, patch, text) => {
    expect(secondLine({ ...newRow("k", "/a.wav"), ...patch } as FileRow)).toBe(text);
  });
});

describe("statusChanges", () => {
  it.each<[RowStatus, RowStatus, string[]]>([
    ["queued", "running", ["Protecting a.png"]],
    ["running", "done", ["a.png protected"]],
    ["checking", "failed", ["a.png failed: unsupported file type"]],
    ["running", "cancelled", ["a.png cancelled"]],
    ["checking", "ready", []],
    ["running", "running", []],
  ])("tells %s -> %s as %j", (from, to, lines) => {
    const before = { ...row("/a.png", from), progress: 10, message: "Cloaking" };
    const after = { ...before, status: to, progress: 20, error: to === "failed" ? "unsupported file type" : undefined };
    expect(statusChanges([before], [after])).toEqual(lines);
  });
});
