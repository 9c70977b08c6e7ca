// A small WebDriver client for driving the real desktop window through
// WebKit's WebDriver (WebKitWebDriver), plus helpers to run the program under
// a private home folder.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const BUILD = process.env.LARKVANE_BUILD ?? join(import.meta.dirname, "../../build");
export const PROGRAM = join(BUILD, "desktop/shell/larkvane");
export const RESULTS = join(BUILD, "test-results");

// How long a wait for something the program does by itself may take on a loaded machine
// before the test gives up on it.
export const PATIENCE = 60000;

/** Polls `read` until it returns a truthy value, which it returns; throws after `timeout` ms. */
export async function until(read, what, { timeout = PATIENCE, every = 100 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// Every live process started with this private home as its HOME: the driver, the program,
// its web processes and the engine's children.
export function startedIn(home) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`HOME=${home}`)) continue;
      found.push({ pid: Number(pid), command: readFileSync(`/proc/${pid}/cmdline`, "latin1").replaceAll("\0", " ").trim() });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

/** A fresh home folder, so that storage, cache and documents are the test's own. */
export function privateHome() {
  const home = mkdtempSync(join(tmpdir(), "lv-e2e-"));
  mkdirSync(join(home, "Documents"), { recursive: true });
  const run = join(home, "run");
  mkdirSync(run, { mode: 0o700 });
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_RUNTIME_DIR: run,
    },
  };
}

export async function startDriver(env) {
  const port = await freePort();
  // Its own process group, so that stopDriver ends the program it started too,
  // and no inherited descriptor keeps the test runner's output open.
  const child = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore", detached: true });
  const base = `http://127.0.0.1:${port}`;
  const ready = () => fetch(`${base}/status`).then((r) => r.ok, () => false);
  try {
    await until(ready, "WebKitWebDriver to start");
  } catch (err) {
    stopDriver({ child });
    throw err;
  }
  return { base, child };
}

/** Kills the driver and every process of its group (the program it started). */
export function stopDriver(driver) {
  if (!driver?.child?.pid) return;
  try {
    process.kill(-driver.child.pid, "SIGKILL");
  } catch {}
}

async function call(method, url, body) {
  const r = await fetch(url, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await r.json();
  if (!r.ok || (json.value && json.value.error && "stacktrace" in json.value)) throw new Error(`${method} ${url}: ${JSON.stringify(json.value)}`);
  return json.value;
}

/** Page-side source of `post(id, call)`, which posts a call as the page's bridge does. */
export const POST = `const post = (id, call) =>
  window.webkit.messageHandlers.larkvane.postMessage({ id, call: JSON.stringify(call) });`;

/** The program started under this private home (by the driver, or directly), or null. */
export function programOf(home) {
  return startedIn(home).find((p) => p.command.split(" ")[0] === PROGRAM)?.pid ?? null;
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
function elementId(element) {
  return element[ELEMENT] ?? element;
}

export class Session {
  static async open(base, args = [], binary = PROGRAM) {
    const value = await call("POST", `${base}/session`, {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } },
      },
    });
    const s = new Session();
    s.base = base;
    s.url = `${base}/session/${value.sessionId}`;
    return s;
  }
  get(path) {
    return call("GET", this.url + path);
  }
  post(path, body = {}) {
    return call("POST", this.url + path, body);
  }
  script(source, args = []) {
    return this.post("/execute/sync", { script: source, args });
  }
  /** Runs an async script: `done` is its last argument. */
  async scriptAsync(source, args = []) {
    await this.post("/timeouts", { script: 120000 });
    return this.post("/execute/async", { script: source, args });
  }
  /**
   * Posts one call the way the page's bridge does ({"id", "call": its JSON text}) and returns the
   * shell's answer message, with the milliseconds it took in the page as `ms`.
   */
  call(call, id = 900000 + Math.floor(Math.random() * 90000)) {
    return this.scriptAsync(
      `${POST}
      const [call, id, done] = arguments;
      const bridge = window.__LARKVANE__;
      const original = bridge.receive;
      const started = performance.now();
      bridge.receive = (m) => {
        if (m.kind === "answer" && m.id === id) {
          bridge.receive = original;
          done({ ...m, ms: performance.now() - started });
        } else if (original) original(m);
      };
      post(id, call);`,
      [call, id],
    );
  }
  /** How long the app takes to answer a shell operation on its main thread, in milliseconds. */
  async ping() {
    const answer = await this.call({ kind: "shell", op: "documents_dir", args: {} });
    if (!answer.ok) throw new Error(`ping: ${JSON.stringify(answer)}`);
    return answer.ms;
  }
  waitFor(source, { timeout = PATIENCE, args = [] } = {}) {
    return until(() => this.script(source, args), `the script ${source}`, { timeout, every: 200 });
  }
  find(css) {
    return this.post("/element", { using: "css selector", value: css });
  }
  findXPath(xpath) {
    return this.post("/element", { using: "xpath", value: xpath });
  }
  /** A real pointer click on the element's centre, as a person would make it. */
  click(element) {
    return this.post(`/element/${elementId(element)}/click`);
  }
  /** Presses and releases one key (a WebDriver key code such as "\uE00C" for Escape). */
  async pressKey(key) {
    await this.post("/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
    });
    await call("DELETE", this.url + "/actions");
  }
  async screenshot(path) {
    const { writeFileSync } = await import("node:fs");
    mkdirSync(RESULTS, { recursive: true });
    writeFileSync(path, Buffer.from(await this.get("/screenshot"), "base64"));
  }
  async close() {
    try {
      await call("DELETE", this.url);
    } catch {}
  }
}
