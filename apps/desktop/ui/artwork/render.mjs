// Renders the artwork into the page's PNG files with the system's Chromium:
//   node artwork/render.mjs   (from apps/desktop/ui)
import { readFileSync, writeFileSync } from "node:fs";
import { chromium } from "playwright-core";

const mascot = readFileSync(new URL("./mascot.svg", import.meta.url), "utf8");
const mascotData = `data:image/svg+xml;base64,${Buffer.from(mascot).toString("base64")}`;
const favicon = readFileSync(new URL("./favicon.svg", import.meta.url), "utf8").replace("mascot.svg", mascotData);

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--disable-gpu"] });
async function render(svg, size, file) {
  const page = await browser.newPage({ viewport: { width: size, height: size } });
  const data = `data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}`;
  await page.setContent(`<html><body style="margin:0;background:transparent"><img src="${data}" width="${size}" height="${size}"></body></html>`);
  await page.waitForTimeout(200);
  writeFileSync(new URL(file, import.meta.url), await page.screenshot({ omitBackground: true }));
  await page.close();
}
await render(mascot, 1254, "../public/brand/mascot.png");
await render(favicon, 64, "../public/favicon.png");
await browser.close();
