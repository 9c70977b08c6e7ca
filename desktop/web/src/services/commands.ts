// One wrapper per backend command. Each returns the command's promise unchanged: it resolves
// with the JSON result and rejects with the backend's error text. `probeAnswer` alone settles
// into a value either way, for the callers that handle both outcomes alike.
import { invoke, openChannel } from "./bridge";
import type { AddonCatalog, AppInfo, GpuReport, JobOptions, ProbeAnswer, ProbeRecord, ProtectResult } from "./types";

export function appInfo(): Promise<AppInfo> {
  return invoke<AppInfo>("app_info");
}

export function probe(paths: string[]): Promise<ProbeRecord[]> {
  return invoke<ProbeRecord[]>("probe", { paths });
}

/** `probe` whose rejection is kept as the answer's `error` instead of rejecting. */
export function probeAnswer(paths: string[]): Promise<ProbeAnswer> {
  return probe(paths).then(
    (records) => ({ records }),
    (error: unknown) => ({ error }),
  );
}

/** Runs `call` with a channel of its own whose messages go to `handler`. */
function withChannel<T>(handler: (message: unknown) => void, call: (onEvent: unknown) => Promise<T>): Promise<T> {
  const { channel, close } = openChannel(handler);
  const running = call(channel);
  running.then(close, close);
  return running;
}

export function protect(
  job: string,
  input: string,
  outDir: string,
  onEvent: (message: unknown) => void,
  options: JobOptions,
): Promise<ProtectResult> {
  return withChannel(onEvent, (channel) =>
    invoke<ProtectResult>("protect", { job, input, outDir, onEvent: channel, options }),
  );
}

export function cancel(job: string): Promise<null> {
  return invoke<null>("cancel", { job });
}

export function gpuInfo(): Promise<GpuReport> {
  return invoke<GpuReport>("gpu_info");
}

export function addonCatalog(): Promise<AddonCatalog> {
  return invoke<AddonCatalog>("addon_catalog");
}

export function addonInstall(method: string, onEvent: (message: unknown) => void): Promise<null> {
  return withChannel(onEvent, (channel) => invoke<null>("addon_install", { method, onEvent: channel }));
}

export function addonRemove(method: string): Promise<null> {
  return invoke<null>("addon_remove", { method });
}
