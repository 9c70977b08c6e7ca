// The one boundary between the page and the desktop shell.
//
// Page -> shell: every request is posted to the WebKit script message handler `larkvane`
// (window.webkit.messageHandlers.larkvane.postMessage) as {"id": n, "call": text}, the text being
// the JSON of one of
//   {"kind": "invoke", "command": "<backend command>", "args": {...named arguments}}
//   {"kind": "shell",  "op": "<shell operation>", "args": {...}}
// so that the shell sees the id, and the text's length, before it reads the text: a call of more
// than 4 MiB is refused unread. A message channel inside `args` is written {"$channel": c}: the
// shell hands the backend a sender that delivers every value sent on it back to the page as a
// "channel" message.
//
// Shell -> page: the shell calls window.__LARKVANE__.receive(message) (for instance through
// webkit_web_view_evaluate_javascript), with one of
//   {"kind": "answer", "id": n, "ok": true,  "value": <JSON result>}
//   {"kind": "answer", "id": n, "ok": false, "error": "<error text>"}
//   {"kind": "channel", "channel": c, "message": <JSON value>}
//   {"kind": "drag", "over": true | false}
//   {"kind": "drop", "paths": ["/absolute/path", ...], "folders": [those of the paths that are folders]}
// Messages are handled in the order received; the shell sends a call's channel messages
// before its answer. `assetBase` (optional, set by the shell on window.__LARKVANE__ before
// the page loads) is the prefix of the asset protocol's URLs, and `embeddedBase` that of the
// interface's own media where the web view's media player can read them.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export type ShellMessage =
  | { kind: "answer"; id: number; ok: true; value: unknown }
  | { kind: "answer"; id: number; ok: false; error: unknown }
  | { kind: "channel"; channel: number; message: unknown }
  | { kind: "drag"; over: boolean }
  | { kind: "drop"; paths: string[]; folders?: string[] };

export interface Channel {
  readonly $channel: number;
}

interface Poster {
  postMessage(message: unknown): void;
}

interface BridgeGlobal {
  receive?: (message: ShellMessage) => void;
  assetBase?: string;
  embeddedBase?: string;
}

declare global {
  interface Window {
    __LARKVANE__?: BridgeGlobal;
    webkit?: { messageHandlers?: Record<string, Poster | undefined> };
  }
}

const DEFAULT_ASSET_BASE = "asset://localhost/";

const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
const channels = new Map<number, (message: unknown) => void>();
const dragListeners = new Set<(over: boolean) => void>();
const dropListeners = new Set<(paths: string[], folders: string[]) => void>();
let nextId = 1;
let nextChannel = 1;

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((p): p is string => typeof p === "string") : [];
}

function receive(message: ShellMessage): void {
  if (!message || typeof message !== "object") return;
  switch (message.kind) {
    case "answer": {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.error);
      return;
    }
    case "channel":
      channels.get(message.channel)?.(message.message);
      return;
    case "drag":
      for (const listener of [...dragListeners]) listener(Boolean(message.over));
      return;
    case "drop": {
      const paths = stringList(message.paths);
      const folders = stringList(message.folders).filter((f) => paths.includes(f));
      for (const listener of [...dropListeners]) listener(paths, folders);
      return;
    }
  }
}

function global(): BridgeGlobal {
  const existing = window.__LARKVANE__ ?? {};
  existing.receive = receive;
  window.__LARKVANE__ = existing;
  return existing;
}

global();

function post(request: Record<string, unknown>): Promise<unknown> {
  const poster = window.webkit?.messageHandlers?.larkvane;
  if (!poster) return Promise.reject("the desktop shell is not available");
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      poster.postMessage({ id, call: JSON.stringify(request) });
    } catch (err) {
      pending.delete(id);
      reject(err);
    }
  });
}

/** Calls a backend command with named arguments; rejects with the backend's error text. */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ kind: "invoke", command, args }) as Promise<T>;
}

/** Calls an operation of the shell itself (dialogs, opener, path resolver). */
export function shellOp<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ kind: "shell", op, args }) as Promise<T>;
}

/**
 * A fresh channel whose messages go to `handler`, one at a time and in order. The channel is
 * forgotten once `close` has been called, so it is never reused across calls.
 */
export function openChannel(handler: (message: unknown) => void): { channel: Channel; close: () => void } {
  const id = nextChannel++;
  channels.set(id, handler);
  return { channel: { $channel: id }, close: () => channels.delete(id) };
}

export function onDrag(listener: (over: boolean) => void): () => void {
  dragListeners.add(listener);
  return () => dragListeners.delete(listener);
}

export function onDrop(listener: (paths: string[], folders: string[]) => void): () => void {
  dropListeners.add(listener);
  return () => dropListeners.delete(listener);
}

export function assetBase(): string {
  const base = global().assetBase;
  return typeof base === "string" && base !== "" ? base : DEFAULT_ASSET_BASE;
}

export function embeddedBase(): string {
  const base = global().embeddedBase;
  return typeof base === "string" && base !== "" ? base : "/";
}
