// The inbox and the AI reading as a label meets them, against a real dovecot on loopback, the
// loopback model and the loopback relay: the AI card says within seconds why the key could not be
// fetched and fetches it again once the relay answers; a contract suggestion whose passage
// contradicts its value is warned on the inbox as on the form; two report suggestions are told
// apart in the list by their files and mails; a contract filled from a suggestion adds the tracks
// of the report the label just imported without leaving the form.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { check } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";
import { dovecotMissing, freePort, messageWith, startDovecot } from "./dovecot.mjs";
import { openPage, startRelay, startServer } from "./live-harness.mjs";

const shot = tallShots("inbox-truth");
const nb = "\u00a0";

const words = {
  fr: {
    connect: "Relier une boîte", connectDo: "Relier", address: "Adresse", host: "Serveur IMAP", password: "Mot de passe",
    consent: "Laisser l’IA lire les documents administratifs et les e-mails de cette boîte (hors lettres d’information, notifications et envois de musique)",
    connected: (who) => `Boîte reliée${nb}: ${who}`,
    aiTitle: "L’IA de Tallyhand", starting: "Activation…", retry: "Réessayer", on: "Activée.", switchedOn: "L’IA de Tallyhand est activée.",
    keyUnreachable: "Le service qui donne sa clé à l’IA de Tallyhand ne répond pas",
    waitingFor: "Ils attendent la clé de l’IA de Tallyhand",
    fillContract: "Remplir le contrat", prefilled: "Rempli d’après le contrat lu par l’IA", cancel: "Annuler",
    importReport: "Importer le rapport", reportImported: `Rapport importé${nb}: exemple-juillet.csv`,
    noTracks: "Aucun titre au catalogue", foundTitle: "2 titres des rapports importés ne sont pas encore au catalogue.",
    foundPick: (title) => `Ajouter «${nb}${title}${nb}» au catalogue`, addFound: "Ajouter 2 titres au catalogue",
    foundAdded: "2 titres ajoutés au catalogue et cochés pour ce contrat.", ticked: "2 titres cochés sur 2",
    saveContract: "Enregistrer le contrat", saved: `Contrat enregistré${nb}: Lou Amar`,
    advanceDiffers: /Le contrat dit 1\s500,00\s€, la lecture a donné 1,00\s€/u,
    send: "Envoyer à l’artiste", to: "À", sendNow: "Envoyer", saveAndSend: "Enregistrer et envoyer", server: "Serveur d’envoi", password: "Mot de passe",
    guessedHint: "Deviné d’après l’adresse de la boîte", sendingButton: "Envoi…",
    sendingThrough: "Envoi par localhost…", sendingGuessed: "Envoi par smtp.disques-lumiere.fr, un nom deviné d’après l’adresse…",
    noAnswer: "Le serveur d’envoi ne répond pas.", failedGuessed: "Le nom smtp.disques-lumiere.fr était deviné d’après l’adresse de la boîte",
  },
  en: {
    connect: "Connect a mailbox", connectDo: "Connect", address: "Address", host: "IMAP server", password: "Password",
    consent: "Let the AI read this mailbox’s administrative documents and its emails (not newsletters, notifications or music submissions)",
    connected: (who) => `Mailbox connected: ${who}`,
    aiTitle: "Tallyhand’s AI", starting: "Switching on…", retry: "Try again", on: "On.", switchedOn: "Tallyhand’s AI is on.",
    keyUnreachable: "The service that gives Tallyhand’s AI its key is not answering",
    waitingFor: "They are waiting for Tallyhand’s AI key",
    fillContract: "Fill in the contract", prefilled: "Filled in from the contract the AI read", cancel: "Cancel",
    importReport: "Import the report", reportImported: "Report imported: exemple-juillet.csv",
    noTracks: "No track in the catalog", foundTitle: "2 tracks of the imported reports are not in the catalog yet.",
    foundPick: (title) => `Add “${title}” to the catalog`, addFound: "Add 2 tracks to the catalog",
    foundAdded: "2 tracks added to the catalog and ticked for this contract.", ticked: "2 of 2 tracks ticked",
    saveContract: "Save the contract", saved: "Contract saved: Lou Amar",
    advanceDiffers: /The contract says €1,500\.00, the reading said €1\.00/u,
    send: "Send to the artist", to: "To", sendNow: "Send", saveAndSend: "Save and send", server: "Sending server", password: "Password",
    guessedHint: "Guessed from the mailbox’s address", sendingButton: "Sending…",
    sendingThrough: "Sending through localhost…", sendingGuessed: "Sending through smtp.disques-lumiere.fr, a name guessed from the address…",
    noAnswer: "The sending server doesn’t answer.", failedGuessed: "The name smtp.disques-lumiere.fr was guessed from the mailbox’s address",
  },
};

// A door in front of the relay: closed (nothing listens, connections are refused) until opened,
// then every connection is passed through to the relay's port.
async function relayDoor(relay) {
  const port = await freePort();
  const target = Number(new URL(relay.url).port);
  let server = null;
  const sockets = new Set();
  const open = () =>
    new Promise((resolve, reject) => {
      server = createServer((socket) => {
        const peer = connect(target, "127.0.0.1");
        sockets.add(socket).add(peer);
        socket.pipe(peer).pipe(socket);
        const end = () => { socket.destroy(); peer.destroy(); };
        socket.once("error", end);
        peer.once("error", end);
      });
      server.once("error", reject);
      server.listen(port, "127.0.0.1", resolve);
    });
  // The program keeps its connections open: they are cut, or closing would wait for them.
  const close = () =>
    new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      if (server) server.close(() => resolve());
      else resolve();
    });
  return { url: `https://127.0.0.1:${port}`, open, close };
}

// The loopback model as a process of its own, reading a contract of `artist` with the given rate
// and advance as the document quotes them.
async function startModel(program, contract) {
  const found = join(dirname(program), "tallyhand-fake-model");
  if (!existsSync(found)) throw new Error("tallyhand-fake-model is not built beside the test server");
  const anchor = join(mkdtempSync(join(tmpdir(), "tallyhand-model-")), "authority.pem");
  const child = spawn(found, [anchor, "--contract", JSON.stringify(contract)], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`the model ended with ${code}`)));
  });
  return { url, anchor, stop: async () => { child.stdin.end(); await exited; } };
}

async function connectMailbox(page, server, w, who, password) {
  await page.goto(`${server.url}/settings/mailboxes`);
  await page.getByRole("button", { name: w.connect }).click();
  const card = page.locator(".th-mailbox-card");
  await card.getByRole("textbox", { name: w.address }).fill(who);
  await card.getByRole("textbox", { name: w.host }).fill("localhost");
  await card.getByLabel(w.password, { exact: true }).fill(password);
  await card.getByRole("switch", { name: w.consent }).click();
  await card.getByRole("button", { name: w.connectDo, exact: true }).click();
  await page.getByRole("status").getByText(w.connected(who)).waitFor();
}

async function workspaceId(server) {
  const text = await server.cmd("diagnostics");
  const line = String(text).split("\n").find((entry) => entry.startsWith("workspace id: "));
  if (!line) throw new Error(`no workspace id in the diagnostics: ${text}`);
  return line.slice("workspace id: ".length).trim();
}

// The AI card with the key's service out of reach: a problem in words within seconds, with
// "Try again"; the documents waiting say what they wait for; once the relay answers, "Try again"
// fetches the key and the AI is on.
async function aiCardWhenTheKeyServiceIsOut(program, locale) {
  const lang = locale.slice(0, 2);
  const w = words[lang];
  const who = "label@disques-pemdry.fr";
  const password = "imap-password-8301";
  const imap = await startDovecot([{ name: who, password }]);
  const relay = await startRelay(program);
  const door = await relayDoor(relay);
  const model = await startModel(program, { artist: "Lou Amar", rate: "16 %", advance: "500,00 EUR" });
  const server = await startServer(program, undefined, [
    "--imap-trust-anchor", imap.anchor, "--imap-connect", `127.0.0.1:${imap.port}`,
    "--model", model.url, "--model-trust-anchor", model.anchor,
    "--relay", door.url, "--relay-trust-anchor", relay.anchor,
  ]);
  try {
    await server.found();
    const { context, page } = await openPage(server, locale);
    try {
      page.setDefaultTimeout(15000);
      await connectMailbox(page, server, w, who, password);
      imap.deliver(who, messageWith({
        from: "Lou Amar <lou@example.org>", to: who, subject: "Contrat signé", date: "Mon, 27 Jul 2026 09:00:00 +0000",
        text: "Bonjour,\n\nVoici le contrat signé.\n",
        attachments: [{ name: "contrat.txt", type: "text/plain", bytes: Buffer.from("Contrat d'artiste entre le label et Lou Amar.\n", "utf8") }],
      }));
      await page.goto(`${server.url}/settings/ai`);
      const card = page.locator(".th-settings-ai-card");
      await card.getByText(w.aiTitle, { exact: true }).waitFor();
      const began = Date.now();
      await card.getByText(w.keyUnreachable, { exact: false }).waitFor({ timeout: 5_000 });
      const retry = card.getByRole("button", { name: w.retry });
      await retry.waitFor({ timeout: 1_000 });
      check(Date.now() - began <= 5_000, `the problem took ${Date.now() - began} ms to show`);
      await shot(page, `ai-key-unreachable-${lang}`);
      // The documents the worker read wait for the key, and say so.
      await page.getByText(w.waitingFor, { exact: false }).waitFor({ timeout: 60_000 });

      // The relay answers from now on, with a key for this workspace.
      await door.open();
      check((await relay.aiKey(await workspaceId(server), "sk-ant-loopback-8301")) === "ok", "the relay did not take the key");
      await retry.click();
      await page.getByRole("status").getByText(w.switchedOn).waitFor({ timeout: 30_000 });
      await card.getByText(w.on, { exact: false }).waitFor();
      check((await server.cmd("ai_key_state")) === true, "no key was kept");
      await shot(page, `ai-key-fetched-${lang}`);
      check(page.problems.length === 0, page.problems.join("\n"));
    } finally {
      await context.close();
    }
  } finally {
    await server.stop();
    await door.close();
    await model.stop();
    await relay.stop();
    await imap.stop();
  }
}

// The example distributor's July, in the built-in format: recognised without the model.
const EXAMPLE_JULY = [
  "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise",
  "2026-07;FR-Z03-26-00001;;Nuit 1;Lou Amar;Spotify;FR;Stream abonnement;600;2,40;EUR",
  "2026-07;FR-Z03-26-00002;;Nuit 2;Lou Amar;iTunes;DE;Téléchargement;2;1,00;EUR",
  "",
].join("\n");

// A ZIP archive holding `files` ({name: text}), as a distributor's statement pack.
function zipOf(files) {
  const script = "import io, json, sys, zipfile\nfiles = json.load(sys.stdin)\nout = io.BytesIO()\n" +
    "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n    for name, text in files.items(): z.writestr(name, text)\n" +
    "sys.stdout.buffer.write(out.getvalue())\n";
  return execFileSync("/usr/bin/python3", ["-c", script], { input: JSON.stringify(files) });
}

// The contract as its lawyer sent it: an advance of 1 500,00 EUR, which the model reads as 1.
const CONTRACT_TEXT = [
  "Contrat d'artiste",
  "Entre le label Disques Pemdry et Lou Amar, artiste.",
  "Le label verse à l'artiste des redevances de 16 % des revenus nets.",
  "Le label verse à l'artiste une avance de 1 500,00 EUR, récupérable sur ses redevances.",
  "",
].join("\n");

// A label whose mailbox on dovecot is connected with the AI's consent, the loopback model reading
// `contract`'s terms and a key kept: `body` gets the page, the server and the mailbox.
export async function withLabelMailbox(program, locale, { password, contract, key }, body) {
  const w = words[locale.slice(0, 2)];
  const who = "label@disques-pemdry.fr";
  const imap = await startDovecot([{ name: who, password }]);
  const model = await startModel(program, contract);
  const server = await startServer(program, undefined, [
    "--imap-trust-anchor", imap.anchor, "--imap-connect", `127.0.0.1:${imap.port}`,
    "--model", model.url, "--model-trust-anchor", model.anchor,
  ]);
  try {
    await server.found();
    await server.cmd("set_ai_key", { key });
    const { context, page } = await openPage(server, locale);
    try {
      page.setDefaultTimeout(15000);
      await connectMailbox(page, server, w, who, password);
      await body({ page, server, imap, who, w });
      check(page.problems.length === 0, page.problems.join("\n"));
    } finally {
      await context.close();
    }
  } finally {
    await server.stop();
    await model.stop();
    await imap.stop();
  }
}

// Two reports of one distributor from two mails, a CSV and a ZIP, are told apart in the list by
// their files and senders; the contract whose passage says 1 500,00 EUR where the reading gave 1
// is warned on the inbox, beside the advance, with the words the contract form uses.
async function inboxTellsApartAndWarns(program, locale) {
  const lang = locale.slice(0, 2);
  const contract = { artist: "Lou Amar", rate: "16 %", advance: "1 500,00 EUR" };
  await withLabelMailbox(program, locale, { password: "imap-password-8302", contract, key: "sk-ant-loopback-8302" }, async ({ page, server, imap, who, w }) => {
    imap.deliver(who, messageWith({
      from: "Exemple Distribution <releves@exemple-distribution.fr>", to: who, subject: "Relevé de juillet", date: "Mon, 07 Sep 2026 09:00:00 +0000",
      text: "Bonjour,\n\nVoici le relevé de juillet.\n",
      attachments: [{ name: "exemple-juillet.csv", type: "text/csv", bytes: Buffer.from(EXAMPLE_JULY, "utf8") }],
    }));
    imap.deliver(who, messageWith({
      from: "Compta Exemple <compta@exemple-distribution.fr>", to: who, subject: "Archive des relevés", date: "Mon, 07 Sep 2026 10:00:00 +0000",
      text: "Bonjour,\n\nL'archive des relevés de juillet.\n",
      attachments: [{ name: "exemple-juillet.zip", type: "application/zip", bytes: zipOf({ "exemple-juillet.csv": EXAMPLE_JULY }) }],
    }));
    imap.deliver(who, messageWith({
      from: "Lou Amar <lou@example.org>", to: who, subject: "Contrat signé", date: "Mon, 07 Sep 2026 11:00:00 +0000",
      text: "Bonjour,\n\nVoici le contrat signé.\n",
      attachments: [{ name: "contrat-lou-amar.txt", type: "text/plain", bytes: Buffer.from(CONTRACT_TEXT, "utf8") }],
    }));
    await page.goto(`${server.url}/inbox`);
    const csv = page.locator("[data-review]", { hasText: "exemple-juillet.csv · releves@exemple-distribution.fr" });
    const zip = page.locator("[data-review]", { hasText: "exemple-juillet.zip · compta@exemple-distribution.fr" });
    const contract = page.locator("[data-review]", { hasText: "contrat-lou-amar.txt · lou@example.org" });
    for (const entry of [csv, zip, contract]) await entry.waitFor({ timeout: 90_000 });
    // Both reports read alike by their titles; what tells them apart is on the entry itself.
    const titles = await page.locator("[data-review] .th-inbox-entry-title").allTextContents();
    const [csvTitle, zipTitle] = [await csv.locator(".th-inbox-entry-title").textContent(), await zip.locator(".th-inbox-entry-title").textContent()];
    check(titles.length >= 3, `the list holds ${JSON.stringify(titles)}`);
    check(csvTitle === zipTitle, `the two reports' titles differ already: ${csvTitle} / ${zipTitle}`);
    await shot(page, `two-reports-${lang}`);

    // The contract's advance: the passage says 1 500,00 EUR, the reading 1.
    const panel = page.locator("[data-testid=review-panel]");
    await contract.click();
    const advance = panel.locator(".th-review-fields > div", { has: page.locator(".th-review-field-warning") });
    await advance.getByText(w.advanceDiffers).waitFor();
    await shot(page, `contract-warned-${lang}`);
    // The contract form opened from the same suggestion says the same.
    await panel.getByRole("button", { name: w.fillContract }).click();
    await page.waitForURL(`${server.url}/contracts/new`);
    await page.getByText(w.prefilled, { exact: false }).waitFor();
    await page.getByText(w.advanceDiffers).waitFor();
    await page.getByRole("button", { name: w.cancel, exact: true }).click();
  });
}

// A contract without an advance, whose artist the report's lines name.
const CONTRACT_NO_ADVANCE = [
  "Contrat d'artiste",
  "Entre le label Disques Pemdry et Lou Amar, artiste.",
  "Le label verse à l'artiste des redevances de 16 % des revenus nets.",
  "",
].join("\n");

// The report of one mail imported from the inbox, then the contract of another mail filled in
// from its suggestion: the form offers the report's tracks, which the catalogue lacks; the label
// adds them there, they are ticked, and the contract is saved without leaving the form.
async function contractFilledAfterItsReport(program, locale) {
  const lang = locale.slice(0, 2);
  const contract = { artist: "Lou Amar", rate: "16 %", advance: "" };
  await withLabelMailbox(program, locale, { password: "imap-password-8303", contract, key: "sk-ant-loopback-8303" }, async ({ page, server, imap, who, w }) => {
    imap.deliver(who, messageWith({
      from: "Exemple Distribution <releves@exemple-distribution.fr>", to: who, subject: "Relevé de juillet", date: "Mon, 07 Sep 2026 09:00:00 +0000",
      text: "Bonjour,\n\nVoici le relevé de juillet.\n",
      attachments: [{ name: "exemple-juillet.csv", type: "text/csv", bytes: Buffer.from(EXAMPLE_JULY, "utf8") }],
    }));
    imap.deliver(who, messageWith({
      from: "Lou Amar <lou@example.org>", to: who, subject: "Contrat signé", date: "Mon, 07 Sep 2026 11:00:00 +0000",
      text: "Bonjour,\n\nVoici le contrat signé.\n",
      attachments: [{ name: "contrat-lou-amar.txt", type: "text/plain", bytes: Buffer.from(CONTRACT_NO_ADVANCE, "utf8") }],
    }));
    await page.goto(`${server.url}/inbox`);
    const report = page.locator("[data-review]", { hasText: "exemple-juillet.csv · releves@exemple-distribution.fr" });
    const contract = page.locator("[data-review]", { hasText: "contrat-lou-amar.txt · lou@example.org" });
    for (const entry of [report, contract]) await entry.waitFor({ timeout: 90_000 });
    const panel = page.locator("[data-testid=review-panel]");
    await report.click();
    await panel.getByRole("button", { name: w.importReport, exact: true }).click();
    await page.getByRole("status").getByText(w.reportImported).waitFor({ timeout: 30_000 });
    check(((await server.read("catalogue.view")).tracks ?? []).length === 0, "the import put tracks in the catalogue");

    await contract.click();
    await panel.getByRole("button", { name: w.fillContract }).click();
    await page.waitForURL(`${server.url}/contracts/new`);
    await page.getByText(w.prefilled, { exact: false }).waitFor();
    // The report's tracks are offered in place of the dead end, the artist's picked.
    const offer = page.locator("[data-testid=found-tracks]");
    await offer.getByText(w.foundTitle).waitFor();
    check((await page.getByText(w.noTracks, { exact: false }).count()) === 0, "the form still sends the label to the catalogue");
    for (const title of ["Nuit 1", "Nuit 2"]) {
      check(await offer.getByRole("checkbox", { name: w.foundPick(title) }).isChecked(), `${title} is not picked`);
    }
    await shot(page, `contract-offers-tracks-${lang}`);
    await offer.getByRole("button", { name: w.addFound }).click();
    await page.getByRole("status").getByText(w.foundAdded).waitFor();
    await offer.waitFor({ state: "detached" });
    const picker = page.locator("[data-testid=track-picker]");
    for (const title of ["Nuit 1", "Nuit 2"]) {
      check(await picker.getByRole("checkbox", { name: title, exact: true }).isChecked(), `${title} is not ticked`);
    }
    await picker.getByTestId("ticked-count").getByText(w.ticked).waitFor();
    await shot(page, `contract-tracks-added-${lang}`);
    check(page.url() === `${server.url}/contracts/new`, `the form was left for ${page.url()}`);

    await page.getByRole("button", { name: w.saveContract }).click();
    await page.getByRole("status").getByText(w.saved).waitFor();
    await page.waitForURL(`${server.url}/contracts`);
    const catalogue = ((await server.read("catalogue.view")).tracks ?? []);
    const isrcs = catalogue.map((track) => track.isrc).sort();
    check(JSON.stringify(isrcs) === JSON.stringify(["FRZ032600001", "FRZ032600002"]), `the catalogue holds ${JSON.stringify(isrcs)}`);
    const entry = (await server.read("contracts.view")).find((candidate) => candidate.name === "Lou Amar");
    check(entry !== undefined, "no contract of Lou Amar was stored");
    check(JSON.stringify([...entry.tracks].sort()) === JSON.stringify(catalogue.map((track) => track.id).sort()), `the contract covers ${JSON.stringify(entry.tracks)}`);
    check(entry.rate === 1600, `the contract's rate is ${entry.rate}`);
  });
}

// A sending server that takes the connection and never says a word.
async function silentServer() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    connections: () => sockets.size,
    stop: () => new Promise((resolve) => { for (const socket of sockets) socket.destroy(); server.close(() => resolve()); }),
  };
}

// The send panel with the server it guessed, then with a server that never answers: it says the
// name was a guess, shows that it is sending and through which server, then the failure, naming
// the guess when the name was one.
async function sendToAServerThatNeverAnswers(program, fixtures, locale) {
  const lang = locale.slice(0, 2);
  const w = words[lang];
  const sender = "releves@disques-lumiere.fr";
  const silent = await silentServer();
  const server = await startServer(program, undefined, ["--smtp-port", String(silent.port)]);
  try {
    await server.found();
    await server.act("label.currency", { currency: "EUR" });
    await server.act("rows.put", { act: "mailbox.add", changes: [{ table: "mailbox", row: "mbx-releves", groups: { identity: { address: sender } } }] });
    await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
    await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600011", "FRZ032600012"] });
    const tracks = ((await server.read("catalogue.view")).tracks ?? []).map((track) => track.id);
    const { account } = await server.act("contracts.add", { artist: "Zoé Lune", rate: 1500, tracks, payees: [["Zoé Lune", 10000]] });
    const issued = await server.act("statements.issue", { from: "2026-01", to: "2026-06", currency: "EUR", language: lang, issued_on: [2026, 7, 28] });
    check(issued.issued === true, `issue: ${JSON.stringify(issued)}`);
    const { context, page } = await openPage(server, locale);
    try {
      page.setDefaultTimeout(15000);
      await page.goto(`${server.url}/statements/${account}`);
      await page.getByRole("button", { name: w.send }).click();
      const panel = page.locator("[data-panel=send]");
      await panel.getByRole("textbox", { name: new RegExp(`^${w.to} `, "u") }).fill("zoe@lune.example");
      await panel.getByRole("button", { name: w.sendNow, exact: true }).click();
      const form = panel.locator("[data-form=server]");
      await form.waitFor();
      check((await form.getByLabel(w.server).inputValue()) === "smtp.disques-lumiere.fr", "the guessed host");
      await form.getByText(w.guessedHint, { exact: false }).waitFor();
      await form.getByLabel(w.password, { exact: true }).fill("app-password-8305");
      await shot(page, `send-guessed-${lang}`);

      // Through the guessed name, which this computer cannot find: the failure names the guess.
      await panel.getByRole("button", { name: w.saveAndSend }).click();
      await panel.getByRole("alert").getByText(w.failedGuessed, { exact: false }).waitFor({ timeout: 90_000 });
      await shot(page, `send-guess-failed-${lang}`);

      // Through a server that takes the connection and never answers: the progress shows at once,
      // then the failure once the server's time is up.
      await form.getByLabel(w.server).fill("localhost");
      check((await form.getByText(w.guessedHint, { exact: false }).count()) === 0, "a host typed by the label is still called a guess");
      await panel.getByRole("button", { name: w.saveAndSend }).click();
      const began = Date.now();
      await panel.locator("[data-send=progress]").getByText(w.sendingThrough, { exact: false }).waitFor({ timeout: 2_000 });
      check(await panel.getByRole("button", { name: w.sendingButton }).isDisabled(), "the send button is not shown as sending");
      await shot(page, `send-in-progress-${lang}`);
      await panel.getByRole("alert").getByText(w.noAnswer, { exact: false }).waitFor({ timeout: 120_000 });
      check(Date.now() - began >= 5_000, "the failure came before the server's time was up");
      check((await panel.locator("[data-send=progress]").count()) === 0, "the progress still shows after the failure");
      check((await panel.getByRole("alert").getByText(w.failedGuessed, { exact: false }).count()) === 0, "a typed host is called a guess");
      check(silent.connections() >= 1, "the silent server was never reached");
      await shot(page, `send-no-answer-${lang}`);
      check(page.problems.length === 0, page.problems.join("\n"));
    } finally {
      await context.close();
    }
  } finally {
    await server.stop();
    await silent.stop();
  }
}

export function inboxTruthTests(program, fixtures) {
  const missing = dovecotMissing();
  if (missing && process.env.CI !== "true") {
    console.log(`skipped: the inbox and AI reading suite: ${missing}`);
    return [];
  }
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    tests.push([`${locale}: the AI card says why the key's service could not be reached, and "Try again" fetches it once it answers`, async () => {
      if (missing) throw new Error(missing);
      await aiCardWhenTheKeyServiceIsOut(program, locale);
    }]);
    tests.push([`${locale}: two report suggestions told apart by their files and mails; a contract's advance its passage contradicts warned on the inbox as on the form`, async () => {
      if (missing) throw new Error(missing);
      await inboxTellsApartAndWarns(program, locale);
    }]);
    tests.push([`${locale}: a contract filled from its suggestion right after its report was imported adds the report's tracks and is saved without leaving the form`, async () => {
      if (missing) throw new Error(missing);
      await contractFilledAfterItsReport(program, locale);
    }]);
    tests.push([`${locale}: the send panel says the server's name was a guess, shows its progress through a server that never answers, then its failure`, async () => {
      await sendToAServerThatNeverAnswers(program, fixtures, locale);
    }]);
  }
  return tests;
}
