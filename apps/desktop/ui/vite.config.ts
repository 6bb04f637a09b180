import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const here = dirname(fileURLToPath(import.meta.url));

// The seven Inter subsets, served under /fonts/inter/ with the names the style sheet uses.
const interSubsets = ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese"];

function interFonts(): Plugin {
  return {
    name: "tallyhand-inter-fonts",
    // The files are copied into the public folder, so that the style sheet's addresses resolve
    // and the build copies them as they are.
    config() {
      const folder = resolve(here, "public/fonts/inter");
      mkdirSync(folder, { recursive: true });
      for (const subset of interSubsets) copyFileSync(interFile(subset), resolve(folder, `Inter-${subset}.woff2`));
    },
    transformIndexHtml: {
      order: "post",
      handler: () => [
        {
          tag: "link",
          attrs: { rel: "preload", href: "/fonts/inter/Inter-latin.woff2", as: "font", type: "font/woff2", crossorigin: "" },
          injectTo: "head",
        },
      ],
    },
  };
}

function interFile(subset: string): string {
  return resolve(here, "node_modules/@fontsource-variable/inter/files", `inter-${subset}-opsz-normal.woff2`);
}

// Writes the folders of the npm packages whose code ends up in the page's scripts, one a line,
// for the licence list; the fonts' package comes along with them.
function packageList(file: string | undefined): Plugin {
  return {
    name: "tallyhand-package-list",
    generateBundle(_options, bundle) {
      if (!file) return;
      const folders = new Set<string>([resolve(here, "node_modules/@fontsource-variable/inter")]);
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== "chunk") continue;
        for (const id of Object.keys(chunk.modules)) {
          const match = /^(.*\/node_modules\/(?:@[^/]+\/)?[^/]+)\//.exec(id.replace(/\\/g, "/"));
          if (match) folders.add(match[1]);
        }
      }
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, [...folders].sort().join("\n") + "\n");
    },
  };
}

export default defineConfig({
  plugins: [interFonts(), packageList(process.env.TALLYHAND_PAGE_PACKAGES)],
  server: { port: 3200, strictPort: true },
  build: {
    outDir: process.env.TALLYHAND_PAGE_OUT ?? "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
    reportCompressedSize: false,
    rollupOptions: {
      onwarn(warning, warn) {
        // The "use client" markers of the query cache mean nothing in a page without a server.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // A test that imports a page's module compiles it first: on a loaded machine that took more
    // than vitest's default of 5 s. The limit only catches a test that hangs.
    testTimeout: 60_000,
  },
});
