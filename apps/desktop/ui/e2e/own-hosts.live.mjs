// The page asks no host but this computer: every request it makes while it opens the welcome,
// the home page and three other screens is recorded, in French and English, and any address that
// is not the program's own (the test server on this computer, or data the page made itself)
// fails the test. The display typeface of titles is among what the page loaded from itself.
import { check } from "./browser.mjs";
import { openPage, shots, startServer } from "./live-harness.mjs";

const shot = shots("own-hosts");

const welcomeTitle = { fr: "Votre label", en: "Your label" };
const screens = ["/reports", "/statements", "/contracts"];

// Whether the address is served by this computer: the test server's origin, or data and blobs
// the page made itself.
function local(address, origin) {
  if (address.startsWith("data:") || address.startsWith("blob:")) return true;
  return new URL(address).origin === origin;
}

export function ownHostTests(program) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    tests.push([`${locale}: the welcome, home and three screens ask no other host`, async () => {
      const server = await startServer(program);
      const { context, page } = await openPage(server, locale);
      const requests = [];
      context.on("request", (request) => requests.push(request.url()));
      try {
        await page.goto(`${server.url}/`);
        await page.waitForURL(`${server.url}/welcome`);
        await page.getByRole("heading", { name: welcomeTitle[lang] }).waitFor();
        await page.waitForLoadState("networkidle");
        await shot(page, `welcome-${lang}`);

        await server.found();
        for (const path of ["/", ...screens]) {
          await page.goto(`${server.url}${path}`);
          await page.locator("main h1, main h2").first().waitFor();
          await page.waitForLoadState("networkidle");
          await page.evaluate(() => document.fonts.ready);
          await shot(page, `${path === "/" ? "home" : path.slice(1)}-${lang}`);
        }
        const display = await page.evaluate(() =>
          [...document.fonts].filter((face) => face.family.replace(/"/g, "") === "Bricolage Grotesque").map((face) => face.status),
        );

        const foreign = requests.filter((address) => !local(address, server.url));
        const faults = [];
        if (foreign.length > 0) faults.push(`requests to other hosts: ${[...new Set(foreign)].join(", ")}`);
        if (!display.includes("loaded")) faults.push(`the display typeface was not loaded: ${JSON.stringify(display)}`);
        if (!requests.some((address) => address.includes("/fonts/bricolage-grotesque/"))) faults.push("no display font was asked of the program");
        // A preconnect to another host sends no request the browser reports: the HTML is read too.
        const html = await (await fetch(`${server.url}/`)).text();
        if (/<link[^>]+rel="(preconnect|dns-prefetch|preload|stylesheet)"[^>]+href="https?:/i.test(html)) faults.push("the HTML names another host");
        faults.push(...page.problems);
        check(faults.length === 0, faults.join("\n     "));
      } finally {
        await context.close();
        await server.stop();
      }
    }]);
  }
  return tests;
}
