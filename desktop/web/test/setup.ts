import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import "../e2e/fake-shell.js";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  (window as unknown as { __fakeShell: { reset(): void } }).__fakeShell.reset();
});
