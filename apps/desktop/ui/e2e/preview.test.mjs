// The built page in preview mode (a plain browser, sample data), served like the program's
// scheme with its content security policy: the frame in both languages, every route, the
// not-designed panel, search, and no policy fault.
//
// usage: node e2e/preview.test.mjs DIST_FOLDER [frame|pages|corrections|archive|contracts|settings|mailboxes|home|computers]
import { join } from "node:path";
import { artifactsFolder, check, chromiumPath, launch, missingTool, newPage, run } from "./browser.mjs";
import { archivePreviewTests } from "./archive.preview.mjs";
import { contractPreviewTests } from "./contracts.preview.mjs";
import { computerPreviewTests } from "./computers.preview.mjs";
import { correctionPreviewTests } from "./corrections.preview.mjs";
import { mailboxPreviewTests } from "./mailboxes.preview.mjs";
import { homePreviewTests } from "./home.preview.mjs";
import { previewPageTests } from "./pages.preview.mjs";
import { settingsPreviewTests } from "./settings.preview.mjs";
import { startPreviewServer } from "./preview-server.mjs";

const dist = process.argv[2];
const suite = process.argv[3];
if (!dist) {
  console.error("usage: node e2e/preview.test.mjs DIST_FOLDER");
  process.exit(2);
}
if (!chromiumPath()) missingTool("chromium is not installed (scripts/setup installs it)");

const { server, url } = await startPreviewServer(dist);
const artifacts = artifactsFolder();
const routes = [
  "/", "/inbox", "/requests", "/statements", "/statements/reconcile", "/statements/lines", "/statements/correct/run-1",
  "/statements/lune-rousse", "/reports", "/reports/import", "/reports/map", "/contracts", "/contracts/new",
  "/contracts/lune-rousse/edit", "/contracts/lune-rousse/edit/deal-lune-rousse", "/costs/new", "/contracts/lune-rousse",
  "/catalogue", "/archive", "/archive/import", "/archive/2026-06-001", "/settings", "/settings/label",
  "/settings/mailboxes", "/settings/ai", "/settings/computers", "/settings/history", "/settings/backups",
  "/settings/updates", "/settings/about", "/settings/licenses",
];
const words = {
  "fr-FR": { home: "Accueil", inbox: "À traiter", reports: "Rapports", notDesigned: "Écran pas encore dessiné", review: "5 propositions à traiter", period: "Période en cours\u00a0: janv. 2026 → juin 2026", example: "Exemple" },
  "en-US": { home: "Home", inbox: "To review", reports: "Reports", notDesigned: "Screen not designed yet", review: "5 suggestions to review", period: "Current period: Jan 2026 → Jun 2026", example: "Example" },
};

const tests = [];
for (const locale of ["fr-FR", "en-US"]) {
  const w = words[locale];
  tests.push([`${locale}: the frame opens on the home route with sample data`, async () => {
    const context = await launch(locale);
    try {
      const page = await newPage(context);
      const response = await page.goto(`${url}/`);
      const csp = response.headers()["content-security-policy"] ?? "";
      check(/script-src 'self'( 'sha256-[A-Za-z0-9+/=]{44}')+;/.test(csp), `policy without script hashes: ${csp}`);
      await page.getByRole("navigation").getByText(w.inbox).waitFor();
      await page.getByText(w.review).waitFor();
      await page.getByText(w.period).waitFor();
      await page.getByText(w.example, { exact: true }).waitFor();
      check((await page.locator("html").getAttribute("lang")) === locale.slice(0, 2), "the document language is not the page language");
      check((await page.locator(".th-nav-entry .th-counter").first().textContent()) === "5", "the inbox badge is not 5");
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(artifacts, `frame-preview-${locale.slice(0, 2)}.png`) });
      check(page.problems.length === 0, page.problems.join("\n"));
    } finally {
      await context.close();
    }
  }]);
}

tests.push(["every route under the frame draws the frame, and the not-designed panel until its page is built", async () => {
  const context = await launch("fr-FR");
  try {
    const page = await newPage(context);
    for (const route of routes) {
      await page.goto(`${url}${route}`);
      await page.locator(".th-sidebar").waitFor();
      await page.getByRole("heading", { level: 1 }).first().waitFor();
      const title = await page.getByRole("heading", { level: 1 }).first().textContent();
      const built = {
        "/reports": "Rapports", "/reports/import": "Importer un rapport", "/reports/map": "Comment lire ce rapport",
        "/statements": "Relevés", "/statements/lune-rousse": "Lune Rousse", "/archive/2026-06-001": "Archive",
        "/statements/lines": "Lignes à rattacher", "/statements/correct/run-1": "Rectifier janv. 2026 → juin 2026",
        "/archive/import": "Anciens relevés et soldes", "/statements/reconcile": "Rapprochement",
        "/contracts/lune-rousse": "Lune Rousse", "/costs/new": "Ajouter un coût",
        "/contracts/new": "Ajouter un contrat", "/contracts/lune-rousse/edit": "Modifier le contrat",
        "/contracts/lune-rousse/edit/deal-lune-rousse": "Modifier le contrat",
        "/settings/label": "Réglages", "/settings/mailboxes": "Réglages", "/settings/ai": "Réglages",
        "/settings/computers": "Réglages", "/settings/history": "Réglages", "/settings/backups": "Réglages",
        "/settings/updates": "Réglages", "/settings/about": "Réglages", "/settings/licenses": "Licences open source",
        "/": "Accueil", "/inbox": "À traiter", "/requests": "Demandes",
      }[route];
      const area = { "/contracts": "Contrats", "/catalogue": "Catalogue", "/archive": "Archive", "/settings": "Réglages" }[route];
      check(title === (built ?? area ?? "Écran pas encore dessiné"), `${route}: heading ${title}`);
    }
    check(page.problems.length === 0, page.problems.join("\n"));
  } finally {
    await context.close();
  }
}]);

tests.push(["the navigation reaches each of its routes and marks the active entry", async () => {
  const context = await launch("en-US");
  try {
    const page = await newPage(context);
    await page.goto(`${url}/`);
    const nav = page.getByRole("navigation");
    for (const [label, path] of [["To review", "/inbox"], ["Requests", "/requests"], ["Statements", "/statements"], ["Reports", "/reports"], ["Contracts", "/contracts"], ["Catalog", "/catalogue"], ["Archive", "/archive"], ["Home", "/"]]) {
      await nav.getByRole("link", { name: label }).click();
      await page.waitForURL(`${url}${path}`);
      check((await nav.getByRole("link", { name: label }).getAttribute("aria-current")) === "page", `${label} is not active`);
    }
    await page.getByRole("link", { name: "Account and settings" }).click();
    await page.waitForURL(`${url}/settings`);
    await page.getByRole("button", { name: "Back" }).click();
    await page.waitForURL(`${url}/`);
    await page.getByRole("button", { name: "Forward" }).click();
    await page.waitForURL(`${url}/settings`);
    await page.getByRole("button", { name: "Collapse the sidebar" }).click();
    await page.locator(".th-sidebar-collapsed").waitFor();
    check((await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--th-side"))) === "64px", "collapsed width");
    await page.screenshot({ path: join(artifacts, "frame-preview-collapsed-en.png") });
  } finally {
    await context.close();
  }
}]);

tests.push(["an unknown address shows the not-designed panel without the frame", async () => {
  const context = await launch("fr-FR");
  try {
    const page = await newPage(context);
    await page.goto(`${url}/reports/nothing-here`);
    await page.getByText("On le dessine ensemble", { exact: false }).waitFor();
    check((await page.locator(".th-sidebar").count()) === 0, "the frame is drawn");
    check((await page.getByRole("heading", { level: 1 }).textContent()) === "Écran pas encore dessiné", "wrong title");
  } finally {
    await context.close();
  }
}]);

tests.push(["search shows shortcuts, then results from the sample data, and remembers the search", async () => {
  const context = await launch("en-US");
  try {
    const page = await newPage(context);
    await page.goto(`${url}/`);
    const box = page.getByRole("combobox", { name: "Search" });
    await box.click();
    await page.getByText("Go to").waitFor();
    await box.fill("lune");
    await page.locator(".th-search-heading", { hasText: "Contracts" }).waitFor();
    await page.locator(".th-search-heading", { hasText: "Tracks" }).waitFor();
    await page.screenshot({ path: join(artifacts, "search-preview-en.png") });
    await page.locator(".th-search-result", { hasText: "Lune Rousse" }).first().click();
    await page.waitForURL(/\/contracts\/lune-rousse$/);
    const stored = await page.evaluate(() => localStorage.getItem("tallyhand.recent-searches"));
    check(stored === '["lune"]', `recent searches ${stored}`);
    await box.fill("zzzz");
    await page.getByText("Nothing matches “zzzz”.").waitFor();
  } finally {
    await context.close();
  }
}]);

tests.push(["the licence list and fonts are served with their content types", async () => {
  const context = await launch("fr-FR");
  try {
    const page = await newPage(context);
    const font = await page.request.get(`${url}/fonts/inter/Inter-latin.woff2`);
    check(font.headers()["content-type"] === "application/font-woff", "font type");
    const route = await page.request.get(`${url}/settings/about`);
    check(route.headers()["content-type"] === "text/html" && "content-security-policy" in route.headers(), "route answer");
  } finally {
    await context.close();
  }
}]);

const suites = {
  frame: tests,
  pages: previewPageTests(url),
  corrections: correctionPreviewTests(url),
  archive: archivePreviewTests(url),
  contracts: contractPreviewTests(url),
  settings: settingsPreviewTests(url),
  mailboxes: mailboxPreviewTests(url),
  home: homePreviewTests(url),
  computers: computerPreviewTests(url),
};
const chosen = suite === undefined ? Object.values(suites).flat() : suites[suite] ?? [];

const ok = chosen.length > 0 && (await run(suite ? `preview ${suite}` : "preview", chosen));
server.close();
process.exit(ok ? 0 : 1);
