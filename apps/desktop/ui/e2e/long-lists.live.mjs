// Long lists against the real operations, at 1400 × 900: a report naming 300 tracks proposes them
// on the catalogue with the add button and a search in view; once added, the catalogue's search
// and header stay in view down its 300 rows; the contract editor picks among the 300 by search,
// with each track's version and ISRC, its Save in view wherever the form is scrolled; a refusal
// of the core is shown beside the field it is about and brought into view; the top bar's
// search is reached with Ctrl+K and worked with the arrow keys and Enter; and the lines page's
// 60 groups are searched with the search and their actions in view, several of them tied to one
// track or left out once the label said yes, and an album line is offered its release's tracks
// first.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";
import { openPage, shots, startServer } from "./live-harness.mjs";

const catalogueShot = shots("catalogue");
const editorShot = shots("contract-editor");
const linesShot = shots("lines");
const frameShot = tallShots("frame");
const nb = "\u00a0";
const window = { width: 1400, height: 900 };

const words = {
  fr: {
    addAll: "Ajouter les 300 titres au catalogue", added: "300 titres ajoutés au catalogue.", foundSearch: "Chercher un titre, un artiste ou un ISRC",
    search: "Chercher un titre, un artiste, un ISRC ou un contrat", shown: "30 sur 300", titleNew: "Ajouter un contrat", artist: "Nom de l’artiste",
    mainRate: "Taux principal (%)", save: "Enregistrer le contrat", trackSearch: "Chercher un titre, un artiste ou un ISRC",
    ticked30: "30 titres cochés sur 300", ticked31: "31 titres cochés sur 300", saved: `Contrat enregistré${nb}: Zoé Lune`,
    addRate: "Ajouter un taux pour certaines ventes", addStep: "Ajouter un palier", stepOver: "Un palier remplace, une fois franchi",
    searchBox: "Rechercher",
    groupSearch: `Chercher un groupe${nb}: titre, artiste, album, code ou distributeur`, aTrack: "C’est un titre…",
    albumTracks: "Ce sont les titres de l’album…", select: "Choisir ce groupe", oneShown: "1 sur 60",
    selected: "2 groupes choisis", tieSelected: "Les rattacher à un titre…", leaveOut: `Les écarter${nb}: pas des ventes`,
    tie2: `Rattacher les 2 lignes à «${nb}Chanson 151${nb}»`, tied2: `2 lignes rattachées à «${nb}Chanson 151${nb}».`,
    tie1: `Rattacher la ligne à «${nb}Chanson 005${nb}»`, tied1: `1 ligne rattachée à «${nb}Chanson 005${nb}».`,
    confirm: `Écarter 2 lignes de 2 groupes comme n’étant pas des ventes${nb}?`, confirmAction: "Les écarter", cancel: "Annuler",
    leftOut: `2 lignes écartées${nb}: pas des ventes.`, trackSearchLines: "Chercher un titre, un artiste ou un ISRC",
    albumFirst: `En tête${nb}: les titres que vos rapports vendent sur «${nb}Lumière d’hiver${nb}».`,
    tieAlbum: "Rattacher la ligne à ces 10 titres", albumTied: "1 ligne d’album rattachée à 10 titres.",
  },
  en: {
    addAll: "Add the 300 tracks to the catalog", added: "300 tracks added to the catalog.", foundSearch: "Search a track, an artist or an ISRC",
    search: "Search a track, an artist, an ISRC or a contract", shown: "30 of 300", titleNew: "Add a contract", artist: "Artist’s name",
    mainRate: "Main rate (%)", save: "Save the contract", trackSearch: "Search a track, an artist or an ISRC",
    ticked30: "30 of 300 tracks ticked", ticked31: "31 of 300 tracks ticked", saved: "Contract saved: Zoé Lune",
    addRate: "Add a rate for some sales", addStep: "Add a rate step", stepOver: "A rate step replaces every rate on its sales once passed",
    searchBox: "Search",
    groupSearch: "Search a group: title, artist, album, code or distributor", aTrack: "This is a track…",
    albumTracks: "These are the album’s tracks…", select: "Select this group", oneShown: "1 of 60",
    selected: "2 groups selected", tieSelected: "Tie them to a track…", leaveOut: "Leave them out: not sales",
    tie2: "Tie the 2 lines to “Chanson 151”", tied2: "2 lines tied to “Chanson 151”.",
    tie1: "Tie the line to “Chanson 005”", tied1: "1 line tied to “Chanson 005”.",
    confirm: "Leave out 2 lines of 2 groups as not sales?", confirmAction: "Leave them out", cancel: "Cancel",
    leftOut: "2 lines left out: not sales.", trackSearchLines: "Search a track, an artist or an ISRC",
    albumFirst: "First: the tracks your reports sell on “Lumière d’hiver”.",
    tieAlbum: "Tie the line to these 10 tracks", albumTied: "1 album line tied to 10 tracks.",
  },
};

const artists = ["Zoé Lune", "Bo Karr", "Cy Vent", "Dune", "Élise Roc", "Fanfare Nord", "Gil Orage", "Hana Sel", "Iris Mer", "Jo Brume"];
// Track n of 300: its ISRC, its title (every tenth one, Zoé's, a radio edit of the one before)
// and its artist.
export const isrcOf = (n) => `FRX01260${String(n).padStart(4, "0")}`;
const titleOf = (n) => (n % 10 === 0 ? `Chanson ${String(n - 1).padStart(3, "0")} (Radio Edit)` : `Chanson ${String(n).padStart(3, "0")}`);
const artistOf = (n) => artists[n % artists.length];

// A label whose one report, in a format taught with its titles and artists, names 300 tracks.
export async function labelWith300Tracks(server) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
  const folder = mkdtempSync(join(tmpdir(), "tallyhand-long-"));
  const rows = ["Mois;ISRC;Titre;Artiste;Type;Quantité;Revenu net"];
  for (let n = 1; n <= 300; n += 1) rows.push(`2026-03;${isrcOf(n)};${titleOf(n)};${artistOf(n)};Stream;${100 + n};${n},25`);
  const file = join(folder, "azur-mars.csv");
  writeFileSync(file, rows.join("\n") + "\n");
  const choices = {
    distributor: "Disques Azur", header_row: 0, currency: "EUR",
    columns: { sale_period: 0, isrc: 1, track_title: 2, track_artist: 3, sales_type: 4, line_kind: 4, quantity: 5, net: 6 },
    date_format: "year_month", decimal: "comma", net_of_distributor_fee: true, after_distributor_splits: false, refunds: ["Refund"],
  };
  const taught = await server.act("reports.import_mapped", { id: "report-azur-mars", name: "azur-mars.csv", path: file, choices });
  check(taught.lines === 300, `import: ${JSON.stringify(taught)}`);
}

// The element is wholly inside the window, without scrolling.
export async function inView(page, locator, what) {
  const box = await locator.boundingBox();
  const size = page.viewportSize();
  check(box !== null && box.y >= 0 && box.x >= 0 && box.y + box.height <= size.height && box.x + box.width <= size.width,
    `${what} is not in view: ${JSON.stringify(box)} in ${JSON.stringify(size)}`);
  return box;
}

// The 300 tracks in the catalogue, and a new contract opened on them at 1400 × 900.
async function newContractOf300(server, locale) {
  await labelWith300Tracks(server);
  await server.act("catalogue.add_tracks", { isrcs: Array.from({ length: 300 }, (_x, i) => isrcOf(i + 1)) });
  const opened = await openPage(server, locale);
  await opened.page.setViewportSize(window);
  await opened.page.goto(`${server.url}/contracts/new`);
  return opened;
}

// The 300 tracks in the catalogue, and a second distributor's report whose lines make 60 groups
// to decide: 59 titles without a recording code, and an album line of "Lumière d’hiver", sold
// beside ten of its tracks (201 to 210), which their codes tie.
export async function labelWith60Groups(server) {
  await labelWith300Tracks(server);
  await server.act("catalogue.add_tracks", { isrcs: Array.from({ length: 300 }, (_x, i) => isrcOf(i + 1)) });
  const folder = mkdtempSync(join(tmpdir(), "tallyhand-groups-"));
  const rows = ["Mois;Produit;ISRC;Titre;Artiste;Album;Revenu net"];
  for (let n = 1; n <= 59; n += 1) rows.push(`2026-03;Titre;;Inédit ${String(n).padStart(2, "0")};Nuit Claire;;${n},10`);
  rows.push("2026-03;Album;;;;Lumière d’hiver;9,90");
  for (let n = 201; n <= 210; n += 1) rows.push(`2026-03;Titre;${isrcOf(n)};${titleOf(n)};${artistOf(n)};Lumière d’hiver;0,99`);
  const file = join(folder, "nord-mars.csv");
  writeFileSync(file, rows.join("\n") + "\n");
  const choices = {
    distributor: "Label Nord", header_row: 0, currency: "EUR",
    columns: { sale_period: 0, product_level: 1, isrc: 2, track_title: 3, track_artist: 4, release_title: 5, net: 6 },
    date_format: "year_month", decimal: "comma", net_of_distributor_fee: true, after_distributor_splits: false, refunds: [],
  };
  const taught = await server.act("reports.import_mapped", { id: "report-nord-mars", name: "nord-mars.csv", path: file, choices });
  check(taught.lines === 70, `import: ${JSON.stringify(taught)}`);
  const groups = (await server.read("lines.view")).groups;
  check(groups.length === 60, `${groups.length} groups`);
}

const groupCount = async (server) => (await server.read("lines.view")).groups.length;

// A server with the 60 groups, and its lines page open at 1400 × 900 once every group is drawn.
// `test` gets the page and the group cards; the page must have met no problem by its end.
async function onLinesOf60(program, locale, test) {
  const server = await startServer(program);
  try {
    await labelWith60Groups(server);
    const { context, page } = await openPage(server, locale);
    await page.setViewportSize(window);
    await page.goto(`${server.url}/statements/lines`);
    const cards = page.locator("article[data-group]");
    await cards.nth(59).waitFor();
    await test({ server, page, cards });
    check(page.problems.length === 0, page.problems.join("\n"));
    await context.close();
  } finally {
    await server.stop();
  }
}

const scrollPage = (page, top) => page.evaluate((y) => document.querySelector(".th-page").scrollTo(0, y), top);

export function longListTests(program) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: the catalogue with 300 tracks: the add button and the search in view, the header staying down the list`, async () => {
      const server = await startServer(program);
      try {
        await labelWith300Tracks(server);
        const { context, page } = await openPage(server, locale);
        await page.setViewportSize(window);
        await page.goto(`${server.url}/catalogue`);
        const add = page.getByRole("button", { name: w.addAll });
        await add.waitFor();
        await inView(page, add, "the add button");
        await inView(page, page.getByLabel(w.foundSearch, { exact: true }), "the search of the found tracks");
        await catalogueShot(page, `catalogue-300-found-${lang}`);
        // The found list scrolls in its own box: the page stays short.
        const pageHeight = await page.evaluate(() => document.querySelector(".th-page").scrollHeight);
        check(pageHeight < 1800, `the found tracks make the page ${pageHeight} px tall`);

        await page.getByLabel(w.foundSearch, { exact: true }).fill("radio edit");
        await page.getByText(w.shown, { exact: true }).waitFor();
        check((await page.locator("[data-testid=found-list] tbody tr").count()) === 30, "the search does not narrow the found tracks");
        await catalogueShot(page, `catalogue-300-found-search-${lang}`);
        await add.click();
        await page.locator(".th-toast", { hasText: w.added }).waitFor();
        await page.locator("tr[data-track]").nth(299).waitFor();
        const search = page.getByLabel(w.search, { exact: true });
        await inView(page, search, "the catalogue's search");
        await catalogueShot(page, `catalogue-300-${lang}`);

        // Far down the list the search and the header are still there.
        await scrollPage(page, 6000);
        await page.waitForTimeout(100);
        await inView(page, search, "the search, scrolled down");
        const head = await inView(page, page.locator(".th-catalogue-table thead th").first(), "the table's header, scrolled down");
        check(head.y < 160, `the header is ${head.y} px down the window`);
        await catalogueShot(page, `catalogue-300-scrolled-${lang}`);
        await search.fill(isrcOf(150));
        await page.locator("tr[data-track]", { hasText: titleOf(150) }).waitFor();
        check((await page.locator("tr[data-track]").count()) === 1, "the ISRC finds more than its track");
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: the contract editor with 300 tracks: a searchable table with versions and ISRCs, Save always in view`, async () => {
      const server = await startServer(program);
      try {
        const { context, page } = await newContractOf300(server, locale);
        await page.getByRole("heading", { name: w.titleNew }).waitFor();
        await page.locator("tr[data-track]").nth(299).waitFor();
        const save = page.getByRole("button", { name: w.save });
        await inView(page, save, "Save");
        const search = page.getByLabel(w.trackSearch, { exact: true });
        await inView(page, search, "the track search");
        await page.getByLabel(w.artist).fill("Zoé Lune");
        await page.getByTestId("ticked-count").filter({ hasText: w.ticked30 }).waitFor();
        await editorShot(page, `editor-300-${lang}`);

        // At the widths of a laptop's screen every ISRC shows whole: the list never needs to be
        // scrolled sideways.
        // Titles, versions and notes as long as a real catalogue's, a version written without blanks.
        // (A copy of the first row, which the page does not own, taken away after the check.)
        await page.evaluate(() => {
          const first = document.querySelector(".th-track-picker-list tr[data-track]");
          const row = first.cloneNode(true);
          row.setAttribute("data-long", "");
          first.parentElement.prepend(row);
          const cells = row.querySelectorAll("td");
          cells[1].textContent = "Les Nuits Électriques (feat. Marguerite Delacourt-Fontaine)";
          cells[2].textContent = "Version_Instrumentale_Remasterisée_2024";
          cells[3].textContent = "Déjà couvert par le contrat de Jean-Baptiste Delacourt-Fontaine";
        });
        for (const width of [1280, 1400, 1600]) {
          await page.setViewportSize({ width, height: 820 });
          await page.waitForTimeout(100);
          const cut = await page.evaluate(() => {
            const box = document.querySelector(".th-track-picker-list");
            const edge = box.getBoundingClientRect().right;
            const cells = [...box.querySelectorAll("td.th-catalogue-isrc")];
            return { overflow: box.scrollWidth - box.clientWidth, cut: cells.filter((cell) => cell.getBoundingClientRect().right > edge + 0.5).map((cell) => cell.textContent).slice(0, 3) };
          });
          check(cut.overflow <= 0 && cut.cut.length === 0, `at ${width} px the list overflows by ${cut.overflow} px, ISRCs cut: ${JSON.stringify(cut.cut)}`);
        }
        await page.setViewportSize({ width: 1400, height: 820 });
        await editorShot(page, `editor-300-1400-${lang}`);
        await page.setViewportSize({ width: 1280, height: 820 });
        await page.evaluate(() => document.querySelector("tr[data-long]").remove());

        // Zoé's radio edit is told from the original by its version and ISRC; the original is
        // found and ticked too.
        await search.fill("chanson 009");
        const rows = page.locator("tr[data-track]");
        check((await rows.count()) === 2, `"chanson 009" shows ${await rows.count()} rows`);
        const cells = await rows.filter({ hasText: "Radio Edit" }).locator("td").allTextContents();
        check(cells[1] === "Chanson 009" && cells[2] === "Radio Edit" && cells[3] === "Zoé Lune" && cells[4] === isrcOf(10),
          `the radio edit's row: ${JSON.stringify(cells)}`);
        await rows.filter({ hasNotText: "Radio Edit" }).locator("input[type=checkbox]").check();
        await page.getByTestId("ticked-count").filter({ hasText: w.ticked31 }).waitFor();
        await editorShot(page, `editor-300-search-${lang}`);

        // Wherever the form is scrolled, Save is in view.
        await page.getByLabel(w.mainRate).fill("15");
        await scrollPage(page, 4000);
        await page.waitForTimeout(100);
        await inView(page, save, "Save, scrolled down");
        await editorShot(page, `editor-300-scrolled-${lang}`);
        await save.click();
        await page.waitForURL(`${server.url}/contracts`);
        await page.locator(".th-toast", { hasText: w.saved }).waitFor();
        const entry = (await server.read("contracts.view")).find((item) => item.name === "Zoé Lune");
        check(entry && entry.tracks.length === 31, `the contract covers ${entry?.tracks?.length} tracks`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: the core's refusal of a rate step is shown beside the step and brought into view`, async () => {
      const server = await startServer(program);
      try {
        const { context, page } = await newContractOf300(server, locale);
        await page.getByLabel(w.artist).fill("Zoé Lune");
        // The catalogue is drawn: her thirty tracks are ticked by her name.
        await page.getByRole("checkbox", { name: "Chanson 299 (Radio Edit)" }).waitFor();
        await page.getByLabel(w.mainRate).fill("15");
        // A rate for streaming and a step on streaming: the core cannot step several rates.
        await page.getByRole("button", { name: w.addRate }).click();
        const row = page.locator('[data-rate-row="0"]');
        await row.locator("select").nth(0).selectOption("streaming");
        await row.locator("input").fill("20");
        await page.getByRole("button", { name: w.addStep }).click();
        const step = page.locator(".th-editor-step");
        await step.locator("input").nth(0).fill("1000");
        await step.locator("input").nth(1).fill("25");
        await scrollPage(page, 0);
        await page.getByRole("button", { name: w.save }).click();
        const refusal = step.locator("[data-problem=step] [role=alert]");
        await refusal.filter({ hasText: w.stepOver }).waitFor();
        await page.waitForTimeout(100);
        await inView(page, refusal, "the refusal");
        check((await page.getByTestId("editor-footer").getByText(w.stepOver).count()) === 0, "the refusal is by Save too");
        await editorShot(page, `editor-refusal-beside-step-${lang}`);
        check((await server.read("contracts.view")).length === 0, "a contract was stored");
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: Ctrl+K reaches the search; the arrow keys and Enter open a result`, async () => {
      const server = await startServer(program);
      try {
        await labelWith300Tracks(server);
        await server.act("catalogue.add_tracks", { isrcs: [isrcOf(1), isrcOf(2)] });
        const tracks = (await server.read("catalogue.view")).tracks.filter((track) => track.artist === "Bo Karr").map((track) => track.id);
        const added = await server.act("contracts.add", { artist: "Bo Karr", rate: 1500, tracks, payees: [["Bo Karr", 10000]] });
        check(added.added === true, `contract: ${JSON.stringify(added)}`);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/statements`);
        await page.locator(".th-sidebar").waitFor();
        await page.keyboard.press("Control+k");
        const box = page.getByRole("combobox", { name: w.searchBox });
        await page.waitForFunction(() => document.activeElement?.classList.contains("th-search-input"));
        // "bo": the contract first, then the track of the same artist.
        await page.keyboard.type("bo");
        const options = page.locator(".th-search-results [role=option]");
        await options.nth(1).waitFor();
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowUp");
        check((await options.nth(0).getAttribute("aria-selected")) === "true", "the first result is not the one chosen");
        check((await box.getAttribute("aria-activedescendant")) === (await options.nth(0).getAttribute("id")), "the field does not name the chosen result");
        await frameShot(page, `search-keys-${lang}`);
        await page.keyboard.press("Enter");
        await page.waitForURL(`${server.url}/contracts/${added.account}`);

        // The track result opens the catalogue searching for it.
        await page.keyboard.press("Control+k");
        await page.keyboard.type(isrcOf(2).toLowerCase());
        await options.first().waitFor();
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("Enter");
        await page.waitForURL(`${server.url}/catalogue`);
        await page.locator("tr[data-track]", { hasText: titleOf(2) }).waitFor();
        check((await page.locator("tr[data-track]").count()) === 1, "the catalogue shows more than the track picked");
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: the lines page with 60 groups over 300 tracks: the search and each group's actions in view, the search staying down the list`, async () => {
      await onLinesOf60(program, locale, async ({ server, page, cards }) => {
        const search = page.getByLabel(w.groupSearch, { exact: true });
        await inView(page, search, "the groups' search");
        await inView(page, cards.first().getByRole("button", { name: w.aTrack }), "the first group's main action");
        await linesShot(page, `lines-300-tracks-60-groups-${lang}`);

        // Far down the list the search is still there.
        await scrollPage(page, 9000);
        await page.waitForTimeout(100);
        const box = await inView(page, search, "the groups' search, scrolled down");
        check(box.y < 120, `the search is ${box.y} px down the window`);
        await linesShot(page, `lines-300-tracks-60-groups-scrolled-${lang}`);

        // One group found by its title, tied through a picker of 300 tracks whose search and
        // tie button are in view.
        await search.fill("inédit 05");
        await page.getByText(w.oneShown, { exact: true }).waitFor();
        check((await cards.count()) === 1, `the search shows ${await cards.count()} groups`);
        await cards.first().getByRole("button", { name: w.aTrack }).click();
        const trackSearch = cards.first().getByLabel(w.trackSearchLines, { exact: true });
        await inView(page, trackSearch, "the picker's search");
        await trackSearch.fill("chanson 005");
        await cards.first().getByRole("radio").first().check();
        const tie = cards.first().getByRole("button", { name: w.tie1 });
        await inView(page, tie, "the picker's tie button");
        await linesShot(page, `lines-300-tracks-picker-${lang}`);
        await tie.click();
        await page.locator(".th-toast", { hasText: w.tied1 }).waitFor();
        check((await groupCount(server)) === 59, "the group was not tied");
      });
    }]);

    tests.push([`${locale}: several groups are tied to one track from the selection, and left out only once the label said yes`, async () => {
      await onLinesOf60(program, locale, async ({ server, page, cards }) => {
        // Two groups far down the list: the selection's actions are at the top of the window.
        const pick = async (title) => {
          const card = cards.filter({ hasText: title });
          await card.scrollIntoViewIfNeeded();
          await card.getByRole("checkbox", { name: w.select }).check();
        };
        await pick("Inédit 48");
        await pick("Inédit 52");
        const bar = page.getByTestId("lines-toolbar");
        await bar.getByText(w.selected).waitFor();
        await inView(page, bar.getByRole("button", { name: w.tieSelected }), "the selection's tie action");
        await inView(page, bar.getByRole("button", { name: w.leaveOut }), "the selection's leave-out action");
        await bar.getByRole("button", { name: w.tieSelected }).click();
        const picker = page.getByTestId("selection-picker");
        await picker.getByLabel(w.trackSearchLines, { exact: true }).fill("chanson 151");
        await picker.getByRole("radio").first().check();
        await inView(page, picker.getByRole("button", { name: w.tie2 }), "the selection's tie button");
        await linesShot(page, `lines-selection-tie-${lang}`);
        await picker.getByRole("button", { name: w.tie2 }).click();
        await page.locator(".th-toast", { hasText: w.tied2 }).waitFor();
        check((await groupCount(server)) === 58, "the two groups were not tied");
        const tied = (await server.read("lines.view")).decisions.filter((decision) => decision.tracks.some((track) => track.title === "Chanson 151"));
        check(tied.length === 2 && tied.every((decision) => decision.remembered), `decisions: ${JSON.stringify(tied)}`);

        // Leaving out asks first; cancelling changes nothing.
        await cards.nth(57).waitFor();
        await pick("Inédit 03");
        await pick("Inédit 04");
        await bar.getByRole("button", { name: w.leaveOut }).click();
        const question = page.getByRole("alertdialog");
        await question.getByText(w.confirm, { exact: false }).waitFor();
        await inView(page, question.getByRole("button", { name: w.confirmAction }), "the leave-out question");
        check((await groupCount(server)) === 58, "the groups were left out before the label said yes");
        await linesShot(page, `lines-selection-leave-out-question-${lang}`);
        await question.getByRole("button", { name: w.cancel }).click();
        await question.waitFor({ state: "detached" });
        check((await groupCount(server)) === 58, "cancelling left the groups out");
        await bar.getByRole("button", { name: w.leaveOut }).click();
        await page.getByRole("alertdialog").getByRole("button", { name: w.confirmAction }).click();
        await page.locator(".th-toast", { hasText: w.leftOut }).waitFor();
        check((await groupCount(server)) === 56, "the two groups were not left out");
      });
    }]);

    tests.push([`${locale}: an album line is offered first the tracks its release's lines name, and tied to them`, async () => {
      await onLinesOf60(program, locale, async ({ server, page, cards }) => {
        const album = cards.filter({ has: page.getByRole("button", { name: w.albumTracks }) });
        await album.getByRole("button", { name: w.albumTracks }).click();
        await album.locator(".th-line-picker-list li").nth(299).waitFor();
        const titles = await album.locator(".th-line-picker-list .th-line-picker-title").allTextContents();
        check(titles.length === 300, `the album picker lists ${titles.length} tracks`);
        const release = Array.from({ length: 10 }, (_x, i) => titleOf(201 + i)).sort();
        check(JSON.stringify([...titles.slice(0, 10)].sort()) === JSON.stringify(release), `first in the picker: ${titles.slice(0, 12).join(", ")}`);
        await album.getByText(w.albumFirst).waitFor();
        await linesShot(page, `lines-album-first-${lang}`);
        for (let i = 0; i < 10; i += 1) await album.locator(".th-line-picker-list input[type=checkbox]").nth(i).check();
        await album.getByRole("button", { name: w.tieAlbum }).click();
        await page.locator(".th-toast", { hasText: w.albumTied }).waitFor();
        const decision = (await server.read("lines.view")).decisions.find((entry) => entry.decision === "album");
        check(decision && JSON.stringify(decision.tracks.map((track) => track.title).sort()) === JSON.stringify(release), `decision: ${JSON.stringify(decision)}`);
      });
    }]);
  }
  return tests;
}
