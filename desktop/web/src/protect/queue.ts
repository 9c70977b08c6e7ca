import { baseName, errorText, probeSummary } from "@/services/format";
import type { ProbeAnswer, ProbeRecord, Region } from "@/services/types";
import type { JobSettings } from "./jobSettings";

export type RowStatus = "checking" | "ready" | "queued" | "running" | "done" | "failed" | "cancelled";

export interface FileRow {
  key: string;
  path: string;
  name: string;
  status: RowStatus;
  progress: number;
  message: string;
  probe?: ProbeRecord;
  error?: string;
  settings?: JobSettings;
  regions?: Region[];
  job?: string;
  historyId?: string;
  output?: string;
}

export const UNREADABLE = "Couldn't read this file";
export const CANCELLED = "Cancelled";
export const FOLDER = "This is a folder: drop the files inside it instead";

export function newRow(key: string, path: string): FileRow {
  return { key, path, name: baseName(path), status: "checking", progress: 0, message: "" };
}

/** A dropped folder's row: the backend probes files only, so it fails at once with its own message. */
export function folderRow(key: string, path: string): FileRow {
  return { ...newRow(key, path), status: "failed", error: FOLDER };
}

/** Paths of one call that get a row: first occurrence kept, and none that already has an unfinished row. */
export function pathsToAdd(rows: FileRow[], paths: string[]): string[] {
  const taken = new Set(rows.filter((r) => r.status !== "done").map((r) => r.path));
  const result: string[] = [];
  for (const path of paths) {
    if (taken.has(path)) continue;
    taken.add(path);
    result.push(path);
  }
  return result;
}

/** Why a probe record cannot start a job, or null when it can. */
export function recordProblem(record: ProbeRecord | undefined): string | null {
  if (!record || typeof record !== "object") return UNREADABLE;
  if (record.error !== undefined) return typeof record.error === "string" && record.error !== "" ? record.error : UNREADABLE;
  if (!record.type) return UNREADABLE;
  return null;
}

/** Applies the answer of one probe call to the rows of that call (by key, in call order). */
export function applyProbe(rows: FileRow[], keys: string[], answer: ProbeAnswer): FileRow[] {
  const position = new Map(keys.map((k, i) => [k, i]));
  return rows.map((row) => {
    const i = position.get(row.key);
    if (i === undefined || row.status !== "checking") return row;
    if ("error" in answer) return { ...row, status: "failed", error: errorText(answer.error) };
    const record = Array.isArray(answer.records) ? answer.records[i] : undefined;
    const problem = recordProblem(record);
    if (problem !== null) return { ...row, status: "failed", probe: record ?? undefined, error: problem };
    return { ...row, status: "ready", probe: record };
  });
}

export function secondLine(row: FileRow): string {
  if (row.error) return row.error;
  if (row.status === "running" || row.status === "done") return row.message;
  return row.probe ? probeSummary(row.probe) : "";
}

export type Tone = "neutral" | "amber" | "primary" | "destructive" | "muted";

export function badgeFor(row: FileRow): { text: string; tone: Tone } {
  switch (row.status) {
    case "checking":
      return { text: "Checking", tone: "neutral" };
    case "ready":
      return { text: "Ready", tone: "neutral" };
    case "queued":
      return { text: "Queued", tone: "neutral" };
    case "running":
      return { text: `${row.progress}%`, tone: "amber" };
    case "done":
      return { text: "Protected", tone: "primary" };
    case "failed":
      return { text: "Failed", tone: "destructive" };
    case "cancelled":
      return { text: "Cancelled", tone: "muted" };
  }
}

export function isFinished(row: FileRow): boolean {
  return row.status === "done" || row.status === "failed" || row.status === "cancelled";
}

export function isActive(row: FileRow): boolean {
  return row.status === "queued" || row.status === "running";
}

/**
 * What a screen reader is told when rows change: one line per row that has just started,
 * finished, failed or been cancelled. Progress ticks and checks say nothing.
 */
export function statusChanges(before: FileRow[], after: FileRow[]): string[] {
  const previous = new Map(before.map((r) => [r.key, r.status]));
  const lines: string[] = [];
  for (const row of after) {
    if (previous.get(row.key) === row.status) continue;
    switch (row.status) {
      case "running":
        lines.push(`Protecting ${row.name}`);
        break;
      case "done":
        lines.push(`${row.name} protected`);
        break;
      case "failed":
        lines.push(`${row.name} failed: ${row.error ?? ""}`);
        break;
      case "cancelled":
        lines.push(`${row.name} cancelled`);
        break;
    }
  }
  return lines;
}

/** A job's progress as an integer 0..100. */
export function progressValue(value: unknown, previous: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return previous;
  return Math.min(100, Math.max(0, Math.floor(value)));
}
