// Which Node.js the locked tool chain runs on: every package of package-lock.json that npm
// would install on this machine states it in `engines.node`. Run as a program it checks the
// Node.js that runs it, prints what is missing and exits 1 when that Node.js is too old.
// Plain JavaScript that old Node.js releases still parse, since judging them is its job.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

// "20", "20.19", "20.19.0", "v12.22.7", "20.x" -> [major, minor, patch] with null for what is left
// open; a pre-release tag is ignored.
function parseVersion(text) {
  const m = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?(?:[-+].*)?$/.exec(text);
  if (!m) return null;
  const parts = [m[1], m[2], m[3]].map((p) => (p === undefined || /^[xX*]$/.test(p) ? null : Number(p)));
  // Once a part is open every later part is open too ("20.x.5" is "20.x").
  const open = parts.indexOf(null);
  return open < 0 ? parts : parts.map((p, i) => (i < open ? p : null));
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] - b[i];
  return 0;
}

const lowest = (p) => p.map((x) => x ?? 0);
const given = (p) => p.filter((x) => x !== null).length;

// The first version past everything `p` names: 20 -> 21.0.0, 20.19 -> 20.20.0, 20.19.1 -> 20.19.2.
function above(p) {
  const n = given(p);
  if (n === 0) return [Infinity, 0, 0];
  return [0, 1, 2].map((i) => (i < n - 1 ? p[i] : i === n - 1 ? p[i] + 1 : 0));
}

function caretLimit(p) {
  const [major, minor, patch] = p;
  if (major > 0 || minor === null) return [major + 1, 0, 0];
  if (minor > 0 || patch === null) return [0, minor + 1, 0];
  return [0, 0, patch + 1];
}

// One comparator as a test of a full version.
function comparator(token) {
  const m = /^(<=|>=|<|>|=|~>?|\^)?(.*)$/.exec(token);
  const op = m[1] ?? "";
  const p = parseVersion(m[2] === "" ? "*" : m[2]);
  if (!p) return null;
  const full = given(p) === 3;
  switch (op) {
    case ">=":
      return (v) => compare(v, lowest(p)) >= 0;
    case ">":
      return full ? (v) => compare(v, p) > 0 : (v) => compare(v, above(p)) >= 0;
    case "<":
      return (v) => compare(v, lowest(p)) < 0;
    case "<=":
      return full ? (v) => compare(v, p) <= 0 : (v) => compare(v, above(p)) < 0;
    case "^":
      return (v) => compare(v, lowest(p)) >= 0 && compare(v, caretLimit(p)) < 0;
    case "~":
    case "~>": {
      const limit = above(given(p) >= 2 ? [p[0], p[1], null] : p);
      return (v) => compare(v, lowest(p)) >= 0 && compare(v, limit) < 0;
    }
    default:
      return full ? (v) => compare(v, p) === 0 : (v) => compare(v, lowest(p)) >= 0 && compare(v, above(p)) < 0;
  }
}

/** Whether a version ("v20.19.0") lies in an npm range ("^20.19.0 || >=22.12.0"). */
export function satisfies(version, range) {
  const v = parseVersion(String(version).trim());
  if (!v || given(v) !== 3) return false;
  return String(range)
    .split("||")
    .some((alternative) => {
      const text = alternative.trim();
      const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(text);
      const tokens = hyphen ? [">=" + hyphen[1], "<=" + hyphen[2]] : text.replace(/([<>=~^]+)\s+/g, "$1").split(/\s+/).filter(Boolean);
      const tests = tokens.map(comparator);
      return tests.every((t) => t !== null && t(v));
    });
}

function allows(field, value) {
  if (field === undefined) return true;
  const list = Array.isArray(field) ? field : [field];
  if (list.includes("!" + value)) return false;
  const wanted = list.filter((x) => !String(x).startsWith("!"));
  return wanted.length === 0 || wanted.includes(value);
}

/**
 * The `engines.node` ranges of a lock file's packages that `version` misses, each with the
 * packages asking for it. Packages for another system, processor or C library are left out,
 * as npm leaves them out of the install.
 */
export function unmetEngines(lock, version, host) {
  const unmet = new Map();
  const skipped = [];
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (path === "") continue;
    // A package nested in a skipped one is skipped with it.
    if (skipped.some((s) => path.startsWith(s + "/node_modules/"))) continue;
    if (!allows(entry.os, host.os) || !allows(entry.cpu, host.cpu) || !allows(entry.libc, host.libc)) {
      skipped.push(path);
      continue;
    }
    const range = entry.engines?.node;
    if (typeof range !== "string") continue;
    if (satisfies(version, range)) continue;
    const name = path.replace(/^.*node_modules\//, "");
    if (!unmet.has(range)) unmet.set(range, []);
    unmet.get(range).push(`${name} ${entry.version}`);
  }
  return [...unmet].map(([range, packages]) => ({ range, packages }));
}

function thisHost() {
  const report = process.report?.getReport?.();
  return { os: process.platform, cpu: process.arch, libc: report?.header?.glibcVersionRuntime ? "glibc" : "musl" };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const lockPath = fileURLToPath(new URL("../package-lock.json", import.meta.url));
  const unmet = unmetEngines(JSON.parse(readFileSync(lockPath, "utf8")), process.version, thisHost());
  if (unmet.length > 0) {
    console.log(`Node.js ${process.version} is too old for the web interface's tool chain:`);
    for (const { range, packages } of unmet.slice(0, 4)) {
      const more = packages.length > 2 ? ` and ${packages.length - 2} more` : "";
      console.log(`  ${packages.slice(0, 2).join(", ")}${more} need ${range}`);
    }
    if (unmet.length > 4) console.log(`  and ${unmet.length - 4} more ranges`);
    process.exit(1);
  }
}
