// Radix primitives share module-level state (the stack of dismissable layers, the focus scopes):
// a primitive built on a second copy of one of them is invisible to the others, so a popover
// inside a sheet closes the sheet on Escape. The lock file must install each package once.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

function radixVersions(): Map<string, string[]> {
  const lock = JSON.parse(readFileSync(join(__dirname, "..", "package-lock.json"), "utf8"));
  const found = new Map<string, string[]>();
  for (const [path, entry] of Object.entries<{ version?: string }>(lock.packages ?? {})) {
    const name = /(?:^|\/)node_modules\/(@radix-ui\/[^/]+)$/.exec(path)?.[1];
    if (name) found.set(name, [...(found.get(name) ?? []), `${entry.version} at ${path}`]);
  }
  return found;
}

describe("package-lock.json", () => {
  it("installs one copy of every @radix-ui package", () => {
    const versions = radixVersions();
    expect([...versions].filter(([, copies]) => copies.length > 1)).toEqual([]);
  });
});
