import { fileURLToPath, URL } from "node:url";
import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

/** Records which npm packages end up in the bundle, for the notices page. */
function bundledPackages(): Plugin {
  return {
    name: "larkvane-bundled-packages",
    generateBundle(_, bundle) {
      const names = new Set<string>();
      for (const item of Object.values(bundle)) {
        if (item.type !== "chunk") continue;
        for (const id of Object.keys(item.modules)) {
          const match = /node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(id.replace(/\\/g, "/"));
          if (match) names.add(match[1]);
        }
      }
      this.emitFile({ type: "asset", fileName: ".bundled-packages.json", source: JSON.stringify([...names].sort()) });
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), bundledPackages()],
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    chunkSizeWarningLimit: 1024,
    // The shell serves every asset from its own table: nothing may be inlined as data: script.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { desktop: fileURLToPath(new URL("./desktop.html", import.meta.url)) },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts"],
    setupFiles: ["test/setup.ts"],
    // Long enough for several of the tests' waits on a loaded machine.
    testTimeout: 60000,
    css: false,
  },
});
