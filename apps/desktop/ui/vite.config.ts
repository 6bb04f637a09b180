import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const here = dirname(fileURLToPath(import.meta.url));

// The page's fonts, served under /fonts/ with the names the style sheet uses: the seven Inter
// subsets and the three of Bricolage Grotesque (the display typeface).
const interSubsets = ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese"];
const displaySubsets = ["latin", "latin-ext", "vietnamese"];
const fontPackages = ["@fontsource-variable/inter", "@fontsource-variable/bricolage-grotesque"];

function pageFonts(): Plugin {
  return {
    name: "tallyhand-page-fonts",
    // The files are copied into the public folder, so that the style sheet's addresses resolve
    // and the build copies them as they are.
    config() {
      const inter = resolve(here, "public/fonts/inter");
      mkdirSync(inter, { recursive: true });
      for (const subset of interSubsets) copyFileSync(interFile(subset), resolve(inter, `Inter-${subset}.woff2`));
      const display = resolve(here, "public/fonts/bricolage-grotesque");
      mkdirSync(display, { recursive: true });
      for (const subset of displaySubsets) {
        copyFileSync(displayFile(subset), resolve(display, `BricolageGrotesque-${subset}.woff2`));
      }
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

// The weight axis alone: titles and the wordmark vary only their weight.
function displayFile(subset: string): string {
  return resolve(
    here,
    "node_modules/@fontsource-variable/bricolage-grotesque/files",
    `bricolage-grotesque-${subset}-wght-normal.woff2`,
  );
}

// Writes the folders of the npm packages whose code ends up in the page's scripts, one a line,
// for the licence list; the fonts' packages come along with them.
function packageList(file: string | undefined): Plugin {
  return {
    name: "tallyhand-package-list",
    generateBundle(_options, bundle) {
      if (!file) return;
      const folders = new Set<string>(fontPackages.map((name) => resolve(here, "node_modules", name)));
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
  plugins: [pageFonts(), packageList(process.env.TALLYHAND_PAGE_PACKAGES)],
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
