// Ten thousand groups on the lines page and ten thousand tracks on the contract form, against the
// real operations at 1400 × 900: a report selling 10,000 recordings the catalogue does not know is
// imported. The lines page opens on its first page of 100 groups with the way to the others; one
// click chooses the 10,000 groups shown, which the selection then counts; the next page shows
// the next groups; the search narrows the whole list, a group of the last page included. The
// contract form offers the 10,000 found tracks a page at a time and ticks one; once they are in
// the catalogue, it lists its 10,000 tracks a page at a time and ticks one. How long each opening
// and each click took is written to the file TALLYHAND_PAGE_TIMES names (BM_PageLongLists reads
// it), never checked here.
import { appendFileSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { openPage, shots, startServer } from "./live-harness.mjs";

const linesShot = shots("lines");
const editorShot = shots("contract-editor");
const nb = "\u00a0";
const window = { width: 1400, height: 900 };
export const groupCount = 10_000;

const words = {
  fr: {
    selectShown: (count) => `Choisir les ${count} groupes affichés`, selected: (count) => `${count} groupes choisis`,
    range: (first, last, total) => `${first} à ${last} sur ${total}`, next: "Suivants", previous: "Précédents",
    groupSearch: `Chercher un groupe${nb}: titre, artiste, album, code ou distributeur`, oneShown: (total) => `1 sur ${total}`,
    foundPick: (title) => `Ajouter «${nb}${title}${nb}» au catalogue`, foundAdd1: "Ajouter 1 titre au catalogue",
    ticked1: (total) => `1 titre coché sur ${total}`, select: "Choisir ce groupe",
  },
  en: {
    selectShown: (count) => `Select the ${count} groups shown`, selected: (count) => `${count} groups selected`,
    range: (first, last, total) => `${first} to ${last} of ${total}`, next: "Next", previous: "Previous",
    groupSearch: "Search a group: title, artist, album, code or distributor", oneShown: (total) => `1 of ${total}`,
    foundPick: (title) => `Add “${title}” to the catalog`, foundAdd1: "Add 1 track to the catalog",
    ticked1: (total) => `1 of ${total} tracks ticked`, select: "Select this group",
  },
};

export const isrcOf = (n) => `FRY02${String(n).padStart(7, "0")}`;
const titleOf = (n) => `Titre ${String(n).padStart(5, "0")}`;

// A label whose one report, in a format taught with its titles and artists, sells 10,000
// recordings of ten artists, none of them in the catalogue yet.
export async function labelWith10000Recordings(server) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
  const folder = mkdtempSync(join(tmpdir(), "tallyhand-large-lists-"));
  const rows = ["Mois;ISRC;Titre;Artiste;Type;Quantité;Revenu net"];
  for (let n = 1; n <= groupCount; n += 1) rows.push(`2026-03;${isrcOf(n)};${titleOf(n)};Artiste ${n % 10};Stream;${1 + (n % 50)};${n % 90},${String(n % 100).padStart(2, "0")}`);
  const file = join(folder, "azur-mars.csv");
  writeFileSync(file, rows.join("\n") + "\n");
  const choices = {
    distributor: "Disques Azur", header_row: 0, currency: "EUR",
    columns: { sale_period: 0, isrc: 1, track_title: 2, track_artist: 3, sales_type: 4, line_kind: 4, quantity: 5, net: 6 },
    date_format: "year_month", decimal: "comma", net_of_distributor_fee: true, after_distributor_splits: false, refunds: ["Refund"],
  };
  const taught = await server.act("reports.import_mapped", { id: "report-azur-mars", name: "azur-mars.csv", path: file, choices });
  check(taught.lines === groupCount, `import: ${JSON.stringify(taught)}`);
}

// The milliseconds `step` took, written to the benchmark's file when one is named.
async function timed(what, step) {
  const start = performance.now();
  await step();
  const ms = performance.now() - start;
  if (process.env.TALLYHAND_PAGE_TIMES) appendFileSync(process.env.TALLYHAND_PAGE_TIMES, `${JSON.stringify({ step: what, ms })}\n`);
  return ms;
}

export function largeListTests(program) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];
    const n = (count) => new Intl.NumberFormat(locale).format(count);
    const total = n(groupCount);

    tests.push([`${locale}: the lines page with 10,000 groups shows them a page at a time, chooses them all in one click and searches them all`, async () => {
      const server = await startServer(program);
      try {
        await labelWith10000Recordings(server);
        check((await server.read("lines.view")).groups.length === groupCount, "the report does not make 10,000 groups");
        const { context, page } = await openPage(server, locale);
        await page.setViewportSize(window);
        const cards = page.locator("article[data-group]");
        await timed(`lines.open.${lang}`, async () => {
          await page.goto(`${server.url}/statements/lines`);
          await page.getByText(w.range(1, 100, total), { exact: true }).waitFor();
          await cards.nth(99).waitFor();
        });
        check((await cards.count()) === 100, `the first page draws ${await cards.count()} groups`);
        await linesShot(page, `lines-10000-${lang}`);

        // "Choose the groups shown" takes the whole list, not the page.
        await timed(`lines.select_all.${lang}`, async () => {
          await page.getByRole("button", { name: w.selectShown(total), exact: true }).click();
          await page.getByText(w.selected(total), { exact: true }).waitFor();
        });
        const ticked = await page.locator("article[data-group]").getByRole("checkbox", { name: w.select, exact: true, checked: true }).count();
        check(ticked === 100, `${ticked} of the page's groups are ticked`);
        await linesShot(page, `lines-10000-selected-${lang}`);

        await timed(`lines.next_page.${lang}`, async () => {
          await page.getByRole("button", { name: w.next, exact: true }).click();
          await page.getByText(w.range(101, 200, total), { exact: true }).waitFor();
        });
        check((await cards.count()) === 100, `the second page draws ${await cards.count()} groups`);
        check((await cards.first().getAttribute("data-group")) !== null, "no group on the second page");
        check(await page.getByRole("button", { name: w.previous, exact: true }).isEnabled(), "the previous page cannot be reached");

        // The search reaches a group of the last page, and starts again at the first page.
        const search = page.getByLabel(w.groupSearch, { exact: true });
        await timed(`lines.search.${lang}`, async () => {
          await search.fill(titleOf(groupCount));
          await page.getByText(w.oneShown(groupCount), { exact: true }).waitFor();
        });
        check((await cards.count()) === 1, `the search shows ${await cards.count()} groups`);
        check((await cards.first().textContent()).includes(titleOf(groupCount)), "the search shows another group");
        check((await page.getByRole("navigation", { name: lang === "fr" ? "Pages de la liste" : "List pages" }).count()) === 0, "one group has pages");
        await linesShot(page, `lines-10000-search-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: the contract form with 10,000 tracks found, then in the catalogue, lists them a page at a time and ticks one`, async () => {
      const server = await startServer(program);
      try {
        await labelWith10000Recordings(server);
        const { context, page } = await openPage(server, locale);
        await page.setViewportSize(window);
        const found = page.locator("[data-testid=found-tracks] tbody tr");
        await timed(`contract.found_open.${lang}`, async () => {
          await page.goto(`${server.url}/contracts/new`);
          await found.nth(499).waitFor();
          await page.getByTestId("found-tracks").getByText(w.range(1, 500, total), { exact: true }).waitFor();
        });
        check((await found.count()) === 500, `the found tracks draw ${await found.count()} rows`);
        await timed(`contract.found_tick.${lang}`, async () => {
          await page.getByLabel(w.foundPick(titleOf(1)), { exact: true }).check();
          await page.getByRole("button", { name: w.foundAdd1, exact: true }).waitFor();
        });
        await editorShot(page, `contract-10000-found-${lang}`);

        await server.act("catalogue.add_tracks", { isrcs: Array.from({ length: groupCount }, (_x, i) => isrcOf(i + 1)) });
        const tracks = page.locator(".th-track-picker-list tr[data-track]");
        await timed(`contract.tracks_open.${lang}`, async () => {
          await page.goto(`${server.url}/contracts/new`);
          await tracks.nth(499).waitFor();
          await page.getByTestId("track-picker").getByText(w.range(1, 500, total), { exact: true }).waitFor();
        });
        check((await tracks.count()) === 500, `the track picker draws ${await tracks.count()} rows`);
        await timed(`contract.tracks_tick.${lang}`, async () => {
          await tracks.first().locator("input[type=checkbox]").check();
          await page.getByTestId("ticked-count").getByText(w.ticked1(total), { exact: true }).waitFor();
        });
        await timed(`contract.tracks_next.${lang}`, async () => {
          await page.getByTestId("track-picker").getByRole("button", { name: w.next, exact: true }).click();
          await page.getByTestId("track-picker").getByText(w.range(n(501), n(1000), total), { exact: true }).waitFor();
        });
        await editorShot(page, `contract-10000-tracks-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);
  }
  return tests;
}
