// A label's half-year through the window: one scripted run over the real pages against
// tallyhand-ui-test-server, from founding the label to a corrected, mailed and restored
// workspace. Every step clicks and types in the pages; the test itself only prepares what comes
// from outside (the report files, a real SMTP server on loopback, and for the steps still waiting
// for their pages a real IMAP server, the loopback model and the loopback relay) and reads the
// results to check them. The whole scenario runs once per language; each step prints its time
// and leaves its screenshots in page-screenshots/e2e/.
//
// The figures every statement must show are worked out by hand below, for Zoé and Bo Karr.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { check } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";
import { dovecotMissing, messageWith, startDovecot } from "./dovecot.mjs";
import { dropFiles, openPage, startRelay, startServer } from "./live-harness.mjs";
import { readMessage, sinkMissing, startSmtpSink } from "./smtp-sink.mjs";
import { checkNoOrphans } from "./pdf-checks.mjs";

// The steps whose pieces are not in the program yet: listed here they are left out of the run
// (and the figures leave out what they bring). Take a step off this list once its pieces exist.
export const stepsWaitingForPages = [];

const shot = tallShots("e2e");
const nb = "\u00a0";

// ---------------------------------------------------------------- the reports

const EXAMPLE_HEADER = "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n";

// The example distributor's January: every track of both albums streamed in France, one download
// abroad, a live take under a code of its own, one download and one album download.
function exampleJanuary() {
  const rows = [];
  for (let n = 1; n <= 12; n += 1) rows.push(`2026-01;FR-Z03-26-${String(n).padStart(5, "0")};;Nuit ${n};Zoé;Spotify;FR;Stream abonnement;600;2,40;EUR`);
  for (let n = 13; n <= 16; n += 1) rows.push(`2026-01;FR-Z03-26-${String(n).padStart(5, "0")};;Marée ${n};Zoé;Spotify;FR;Stream abonnement;600;2,40;EUR`);
  for (let n = 17; n <= 20; n += 1) rows.push(`2026-01;FR-Z03-26-${String(n).padStart(5, "0")};;Marée ${n};Bo Karr;Spotify;FR;Stream abonnement;500;2,00;EUR`);
  rows.push("2026-01;FR-Z03-26-00002;;Nuit 2;Zoé;iTunes;DE;Téléchargement;2;1,00;EUR");
  rows.push("2026-01;FR-Z03-26-00099;;Nuit 5 (live);Zoé;Spotify;FR;Stream abonnement;400;0,80;EUR");
  rows.push("2026-01;FR-Z03-26-00006;;Nuit 6;Zoé;iTunes;FR;Téléchargement;10;7,00;EUR");
  rows.push("2026-01;;3760000000024;;Zoé & Bo Karr;iTunes;FR;Téléchargement;1;8,00;EUR");
  // 16 × 2.40 + 4 × 2.00 + 1.00 + 0.80 + 7.00 + 8.00 = 38.40 + 8.00 + 16.80 = 63.20
  rows.push("Total;;;;;;;;;63,20;");
  return `${EXAMPLE_HEADER}${rows.join("\n")}\n`;
}

// The example distributor's American streams and downloads of March, in dollars.
const EXAMPLE_USD = `${EXAMPLE_HEADER}2026-03;FR-Z03-26-00002;;Nuit 2;Zoé;Spotify;US;Stream abonnement;1 000;10,00;USD
2026-03;FR-Z03-26-00019;;Marée 19;Bo Karr;iTunes;US;Téléchargement;2;2,00;USD
Total;;;;;;;;;12,00;
`;

// Disques Azur, a distributor no known format reads: decimal comma, a refund, a stated total.
const AZUR = (streamOf1, streamOf17, total) => `Sales Month;ISRC;Net Revenue (EUR);Currency;Sales Type;Units
2026-02;FRZ032600001;${streamOf1};EUR;Stream;2000
2026-03;FRZ032600017;${streamOf17};EUR;Stream;1000
2026-03;FRZ032600006;5,00;EUR;Download;5
2026-04;FRZ032600006;-1,00;EUR;Refund;-1
Total;;${total};;;
`;
// 8.00 + 4.00 + 5.00 - 1.00 = 16.00
const AZUR_REPORT = AZUR("8,00", "4,00", "16,00");
// Azur's corrected file: track 1 earned 9.00 in February and track 17 5.00 in March, one euro
// more each: 9.00 + 5.00 + 5.00 - 1.00 = 18.00.
const AZUR_CORRECTED = AZUR("9,00", "5,00", "18,00");

// Sonar Digital's report of May and June, sent by mail as its export writes it (step 4): no
// known format reads it, so it comes in as a text the model reads and the label teaches.
const SONAR_REPORT = `Period,ISRC,Store,Country,Units,Revenue,Currency,Type
2026-05,FRZ032600003,Spotify,FR,1000,5.50,EUR,Streaming
2026-05,FRZ032600018,Apple Music,FR,500,3.00,EUR,Streaming
2026-06,FRZ032600010,Deezer,DE,500,2.00,EUR,Streaming
`;

// Sonar's summary by store, a workbook of the same mail that no format reads: it is set aside on
// this computer, and none of its cells may reach the model.
const SONAR_SUMMARY_ROWS = [
  ["Synthèse S1 2026 par boutique"],
  ["Boutique", "Écoutes", "Revenu (EUR)"],
  ["Spotify", 1000, 5.5],
  ["Apple Music", 500, 3.0],
  ["Deezer", 500, 2.0],
];

// The workbook as Sonar's spreadsheet program writes it (Debian's python3-openpyxl).
function sonarSummary(path) {
  const script = "import json, sys, openpyxl\nbook = openpyxl.Workbook()\nsheet = book.active\nsheet.title = 'Synthese'\n" +
    "for row in json.loads(sys.argv[2]): sheet.append(row)\nbook.save(sys.argv[1])\n";
  execFileSync("/usr/bin/python3", ["-c", script, path, JSON.stringify(SONAR_SUMMARY_ROWS)]);
  return readFileSync(path);
}

// A one-page PDF holding `lines` of text: the contract the label's lawyer sends.
function textPdf(lines) {
  const stream = `BT /F1 12 Tf 72 760 Td 16 TL ${lines.map((line) => `(${line.replace(/[()\\]/gu, "")}) '`).join(" ")} ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let body = "%PDF-1.4\n";
  const offsets = objects.map((object, index) => {
    const at = body.length;
    body += `${index + 1} 0 obj\n${object}\nendobj\n`;
    return at;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((at) => `${String(at).padStart(10, "0")} 00000 n \n`).join("")}`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body, "latin1");
}

const CONTRACT_LINES = [
  "Contrat d'artiste entre Disques Pemdry et Lou Amar",
  "Redevance : 16 % des recettes nettes sur toutes les ventes.",
  "Avance : 500,00 EUR, recuperable sur les redevances.",
];

// ---------------------------------------------------------------- the figures, by hand
//
// Rates: Zoé 15 %, downloads 20 %, downloads abroad 10 %, streams 18 % once 10,000 are counted;
// Bo Karr 20 %; the producer 3 % of tracks 1-4, paid out of Zoé's royalties; dollars at 0.90.
// The catalogue takes every code the first report found, so the live take "Nuit 5 (live)" is a
// track of its own on Zoé's contract (the same main rate as track 5 would give it).
//
// Zoé's streams in January: 16 tracks × 600 + the live take's 400 = 10,000, so every January
// stream earns 15 % and every later one 18 %.
//   example, January: 16 streams × 2.40 × 15 % = 16 × 0.36 = 5.76
//                     the live take 0.80 × 15 % = 0.12
//                     download of track 6, 7.00 × 20 % = 1.40
//                     download of track 2 in Germany, 1.00 × 10 % = 0.10
//                     album 2 downloaded, 8.00 split over its 8 tracks = 1.00 each; her 4 × 20 % = 0.80
//                     = 5.76 + 0.12 + 1.40 + 0.10 + 0.80 = 8.18
//   Azur:             stream of track 1 in February, 8.00 × 18 % = 1.44
//                     download of track 6, 5.00 × 20 % = 1.00
//                     refund of track 6 (no channel named: the main rate), -1.00 × 15 % = -0.15
//                     = 1.44 + 1.00 - 0.15 = 2.29
//   dollars:          10.00 USD × 0.90 = 9.00 EUR × 18 % = 1.62
//   gross: 8.18 + 2.29 + 1.62 = 12.09
// The producer's 3 % of tracks 1-4, charged to Zoé:
//   example: 4 × 2.40 × 3 % = 0.288, and the German download 1.00 × 3 % = 0.03
//   Azur 8.00 × 3 % = 0.24; dollars 9.00 × 3 % = 0.27
//   = 0.288 + 0.03 + 0.24 + 0.27 = 0.828
// earned 12.09 - 0.828 = 11.262; the balance to recoup is the advance 1,000.00 and half of the
// 300.00 mastering, 1,150.00: all 11.262 is recouped, 1,150.00 - 11.262 = 1,138.738 stays, and
// nothing is due.
//
// Bo Karr, 20 % of everything on tracks 17-20:
//   example: 4 streams × 2.00 = 8.00, and his half of the album download 4 × 1.00 = 4.00
//   Azur 4.00; dollars 2.00 USD × 0.90 = 1.80
//   (8.00 + 4.00 + 4.00 + 1.80) × 20 % = 17.80 × 20 % = 3.56, all of it due.
//
// Sonar's report (step 4) adds, for Zoé, 5.50 × 18 % = 0.99 and track 10 in Germany
// 2.00 × 18 % = 0.36, 1.35 in all, and 5.50 × 3 % = 0.165 to the producer; for Bo Karr
// 3.00 × 20 % = 0.60.
//
// Azur's corrected file (step 6) adds 1.00 to track 1 and 1.00 to track 17:
//   Zoé +1.00 × 18 % = +0.18 gross, the producer +1.00 × 3 % = +0.03, so earned +0.15, all
//   recouped; Bo Karr +1.00 × 20 % = +0.20, payable +0.20, all of it due now on version 2.
function handFigures(withSonar) {
  const d = (text) => Math.round(Number(text) * 1000);
  const figures = (values) => Object.fromEntries(Object.entries(values).map(([key, value]) => [key, value / 1000]));
  const zoeGross = d("12.09") + (withSonar ? d("1.35") : 0);
  const producer = d("0.828") + (withSonar ? d("0.165") : 0);
  const zoeEarned = zoeGross - producer;
  const boFirst = d("3.56") + (withSonar ? d("0.60") : 0);
  const zoeFirst = figures({
    gross_earned: zoeGross, paid_to_others: producer, earned: zoeEarned, booked: d("1150"), unrecouped_open: d("1150"),
    recouped: zoeEarned, unrecouped_close: d("1150") - zoeEarned, payable: 0, due: 0,
  });
  const boFirstFigures = figures({ gross_earned: boFirst, paid_to_others: 0, earned: boFirst, booked: 0, recouped: 0, unrecouped_close: 0, payable: boFirst, due: boFirst });
  const zoeSecondEarned = zoeEarned + d("0.15");
  const zoeSecond = figures({
    gross_earned: zoeGross + d("0.18"), paid_to_others: producer + d("0.03"), earned: zoeSecondEarned, recouped: zoeSecondEarned,
    unrecouped_close: d("1150") - zoeSecondEarned, payable: 0, due: 0,
  });
  const boSecond = figures({ gross_earned: boFirst + d("0.20"), earned: boFirst + d("0.20"), payable: boFirst + d("0.20") });
  return {
    first: { zoe: zoeFirst, bo: boFirstFigures },
    second: { zoe: zoeSecond, bo: boSecond, boStated: boFirst / 1000, boDueNow: 0.2 },
  };
}

// The amount of a figure in cents, rounded as the pages show it.
const cents = (value) => Math.round(value * 100);

// ---------------------------------------------------------------- the texts

const words = {
  fr: {
    nameTitle: "Votre label", nameLabel: "Nom du label", country: "Pays du label", currency: "Devise", period: "Période des relevés",
    next: "Continuer", confirm: "Je les ai notés", mail: "Reliez la boîte du label", later: "Plus tard", done: "Tout est prêt", open: "Ouvrir Tallyhand",
    recognised: "Format Exemple Distribution reconnu", save: "Enregistrer le rapport", choose: "Choisir un fichier",
    unknown: "Tallyhand ne reconnaît pas ce rapport", teach: "Montrer à Tallyhand comment lire ce rapport", distributor: "Distributeur",
    mapMatches: "Les lignes font exactement le total indiqué par le fichier.", saveMapped: "Enregistrer et importer",
    mapNoTotal: "Le fichier n’indique pas de total",
    addAll: "Ajouter les 21 titres au catalogue", added: "21 titres ajoutés au catalogue.",
    artist: "Nom de l’artiste", producer: "Nom du producteur", reference: "Référence du contrat", mainRate: "Taux principal (%)",
    addRate: "Ajouter un taux pour certaines ventes", addStep: "Ajouter un palier", stepThreshold: "Seuil (unités)", stepSales: "Ventes",
    stepRate: "Nouveau taux (%)", advance: "Avance versée", advanceMonth: "Mois où elle a été versée", month: "Mois", year: "Année",
    saveContract: "Enregistrer le contrat", saved: (name) => `Contrat enregistré${nb}: ${name}`, kindPoints: "Points de producteur",
    points: "Points", paidByArtist: "Sur les redevances de l’artiste", source: "Contrat de l’artiste",
    costArtist: "Artiste", costWhat: "Objet du coût", costAmount: "Montant", costMonth: "Mois du paiement", costShare: "Part récupérable (%)",
    saveCost: "Enregistrer le coût", costSaved: `Coût enregistré${nb}: Mastering`,
    linesTitle: "Lignes à rattacher", albumTracks: "Ce sont les titres de l’album…", search: "Chercher un titre, un artiste ou un ISRC",
    tieAlbum: "Rattacher la ligne à ces 8 titres", noneTitle: "Toutes les lignes sont rattachées",
    rateHint: "Le taux retenu pour cette période, par exemple celui du jour où le distributeur vous a payé.", rateSave: "Enregistrer le taux",
    rateSaved: "Taux USD enregistré.", issue: "Émettre les relevés", issueYes: "Émettre", issueConfirm: `Émettre 3 relevés pour janv. 2026 → juin 2026${nb}?`,
    issuedToast: "3 relevés émis.", issuedTag: "Émis", draftTag: "Brouillon", openPdf: "Ouvrir le PDF",
    send: "Envoyer à l’artiste", to: "À", sendNow: "Envoyer", saveAndSend: "Enregistrer et envoyer", server: "Serveur d’envoi",
    port: "Port", password: "Mot de passe", sent: (to) => `Relevé envoyé à ${to}.`,
    duplicate: `Ce distributeur a déjà envoyé un rapport pour ces mois${nb}: azur-2026-h1.csv.`, replaceAction: "Il remplace ce rapport",
    replacesIssued: "Ce rapport a servi à des relevés déjà émis", reasonLabel: "Motif de la rectification",
    reason: "Disques Azur a envoyé un rapport corrigé", correctionOpened: "azur-2026-h1-corrige.csv importé.",
    correctionOpen: "Rectification en cours", correct: "Rectifier…", issueReissue: "Émettre 3 relevés rectificatifs", doReissue: "Émettre",
    saidReissue: "3 relevés rectificatifs émis.", versionTag: "Version 2", replacedTag: "Remplacé",
    backUp: "Sauvegarder maintenant", backedUp: "Sauvegarde enregistrée dans Documents/Tallyhand backups",
    restoreLink: `Vous avez une sauvegarde et ses vingt-quatre mots${nb}? Restaurez le label.`, pick: "Choisir le fichier…",
    words: "Les vingt-quatre mots", restore: "Restaurer", restored: "Le label est de retour",
    connect: "Relier une boîte", address: "Adresse", host: "Serveur IMAP", consent: "Laisser l’IA lire les documents administratifs et les e-mails de cette boîte (hors lettres d’information, notifications et envois de musique)",
    connectDo: "Relier", connected: (address) => `Boîte reliée${nb}: ${address}`,
    importIt: "Importer le rapport", teachShort: "Montrer à Tallyhand comment le lire", fillContract: "Remplir le contrat",
    prefilled: "Rempli d’après le contrat lu par l’IA", cancel: "Annuler",
    invitePerson: "Pour qui est cet ordinateur", addDevice: "Ajouter un ordinateur", joinLink: /Rejoignez-le avec douze mots/u,
    joinWords: "Les douze mots", compare: "Comparez ce code", letIn: "Le laisser entrer", deviceIn: "Ordinateur ajouté.",
    joined: "Le label est sur cet ordinateur",
  },
  en: {
    nameTitle: "Your label", nameLabel: "Label name", country: "Label’s country", currency: "Currency", period: "Statement period",
    next: "Continue", confirm: "I wrote them down", mail: "Connect the label’s mailbox", later: "Later", done: "Everything is ready", open: "Open Tallyhand",
    recognised: "Exemple Distribution format recognized", save: "Save the report", choose: "Choose a file",
    unknown: "Tallyhand does not recognize this report", teach: "Show Tallyhand how to read this report", distributor: "Distributor",
    mapMatches: "The lines add up exactly to the file’s own total.", saveMapped: "Save and import",
    mapNoTotal: "The file states no total of its own",
    addAll: "Add the 21 tracks to the catalog", added: "21 tracks added to the catalog.",
    artist: "Artist’s name", producer: "Producer’s name", reference: "Contract reference", mainRate: "Main rate (%)",
    addRate: "Add a rate for some sales", addStep: "Add a rate step", stepThreshold: "Threshold (units)", stepSales: "Sales",
    stepRate: "New rate (%)", advance: "Advance paid", advanceMonth: "Month it was paid", month: "Month", year: "Year",
    saveContract: "Save the contract", saved: (name) => `Contract saved: ${name}`, kindPoints: "Producer points",
    points: "Points", paidByArtist: "Out of the artist’s royalties", source: "The artist’s contract",
    costArtist: "Artist", costWhat: "What the cost was for", costAmount: "Amount", costMonth: "Month paid", costShare: "Recoupable share (%)",
    saveCost: "Save the cost", costSaved: "Cost saved: Mastering",
    linesTitle: "Lines to match", albumTracks: "These are the album’s tracks…", search: "Search a track, an artist or an ISRC",
    tieAlbum: "Tie the line to these 8 tracks", noneTitle: "Every line is tied",
    rateHint: "The rate used for this period, for example the one on the day the distributor paid you.", rateSave: "Save the rate",
    rateSaved: "USD rate saved.", issue: "Issue statements", issueYes: "Issue", issueConfirm: "Issue 3 statements for Jan 2026 → Jun 2026?",
    issuedToast: "3 statements issued.", issuedTag: "Issued", draftTag: "Draft", openPdf: "Open the PDF",
    send: "Send to the artist", to: "To", sendNow: "Send", saveAndSend: "Save and send", server: "Sending server",
    port: "Port", password: "Password", sent: (to) => `Statement sent to ${to}.`,
    duplicate: "This distributor already sent a report for these months: azur-2026-h1.csv.", replaceAction: "It replaces that report",
    replacesIssued: "That report is behind statements already issued", reasonLabel: "Why this correction",
    reason: "Disques Azur sent a corrected report", correctionOpened: "azur-2026-h1-corrige.csv imported.",
    correctionOpen: "Correction open", correct: "Correct…", issueReissue: "Issue 3 corrected statements", doReissue: "Issue",
    saidReissue: "3 corrected statements issued.", versionTag: "Version 2", replacedTag: "Replaced",
    backUp: "Back up now", backedUp: "Backup saved in Documents/Tallyhand backups",
    restoreLink: "Have a backup and its twenty-four words? Restore the label.", pick: "Choose the file…",
    words: "The twenty-four words", restore: "Restore", restored: "The label is back",
    connect: "Connect a mailbox", address: "Address", host: "IMAP server", consent: "Let the AI read this mailbox’s administrative documents and its emails (not newsletters, notifications or music submissions)",
    connectDo: "Connect", connected: (address) => `Mailbox connected: ${address}`,
    importIt: "Import the report", teachShort: "Show Tallyhand how to read it", fillContract: "Fill in the contract",
    prefilled: "Filled in from the contract the AI read", cancel: "Cancel",
    invitePerson: "Who is this computer for", addDevice: "Add a computer", joinLink: /Join it with twelve words/u,
    joinWords: "The twelve words", compare: "Compare this code", letIn: "Let it in", deviceIn: "Computer added.",
    joined: "The label is on this computer",
  },
};

const labelName = "Disques Pemdry";

// ---------------------------------------------------------------- the steps

// 1. The label founded on the welcome page: name, country FR, EUR, six-month periods; the words kept.
async function foundTheLabel(s) {
  const { page, w } = s;
  await page.goto(`${s.server.url}/`);
  await page.waitForURL(`${s.server.url}/welcome`);
  await page.getByRole("heading", { name: w.nameTitle }).waitFor();
  await page.getByLabel(w.nameLabel).fill(labelName);
  await page.getByLabel(w.country).selectOption("FR");
  await page.getByLabel(w.currency).selectOption("EUR");
  await page.getByLabel(w.period).selectOption("6");
  await s.shot("1-label");
  await page.getByRole("button", { name: w.next }).click();
  await page.locator(".th-word-text").nth(23).waitFor();
  s.kit = await page.locator(".th-word-text").allTextContents();
  check(s.kit.length === 24 && s.kit.every((word) => /^[a-z]+$/u.test(word)), `the kit: ${s.kit.join(" ")}`);
  await s.shot("1-words");
  await page.getByRole("switch", { name: w.confirm }).click();
  await page.getByRole("button", { name: w.next }).click();
  await page.getByRole("heading", { name: w.mail }).waitFor();
  await page.getByRole("button", { name: w.later }).click();
  await page.getByRole("heading", { name: w.done }).waitFor();
  await page.getByRole("button", { name: w.open }).click();
  await page.waitForURL(`${s.server.url}/`);
  await page.locator(".th-account-name", { hasText: labelName }).waitFor();
  await s.shot("1-frame");
  const label = await s.server.read("settings.label");
  check(label.name === labelName && label.country === "FR" && label.currency === "EUR" && label.periodMonths === 6, `the label: ${JSON.stringify(label)}`);
}

// A file chosen on the import page through the open dialog.
async function chooseFile(s, path) {
  await s.page.goto(`${s.server.url}/reports/import`);
  await s.server.control("/__test/dialog", { answers: [path] });
  await s.page.getByRole("button", { name: s.w.choose }).click();
}

// 2. The example report dropped on the window, the dollar report too; Azur's taught; the found
// tracks added from the catalogue.
async function reportsAndCatalogue(s) {
  const { page, w, server } = s;
  for (const [name, text] of [["exemple-2026-01.csv", exampleJanuary()], ["exemple-2026-03-usd.csv", EXAMPLE_USD]]) {
    const path = join(s.files, name);
    writeFileSync(path, text);
    await page.goto(`${server.url}/reports`);
    await page.locator(".th-sidebar").waitFor();
    await dropFiles(server, page, [path], `${server.url}/reports/import`);
    await page.getByText(w.recognised).waitFor();
    await page.getByText(w.mapMatches).waitFor();
    if (name.includes("usd")) await s.shot("2-import-recognised");
    await page.getByRole("button", { name: w.save }).click();
    await page.waitForURL(`${server.url}/reports`);
    await page.locator("tr[data-report]", { hasText: name }).waitFor();
  }

  const azur = join(s.files, "azur-2026-h1.csv");
  writeFileSync(azur, AZUR_REPORT);
  await chooseFile(s, azur);
  await page.getByText(w.unknown).waitFor();
  await page.getByRole("button", { name: w.teach }).click();
  await page.waitForURL(`${server.url}/reports/map`);
  await page.getByLabel(w.distributor).fill("Disques Azur");
  await page.getByText(w.mapMatches).waitFor();
  await s.shot("2-teach-azur");
  await page.getByRole("button", { name: w.saveMapped }).click();
  await page.waitForURL(`${server.url}/reports`);
  await page.locator("tr[data-report]", { hasText: "azur-2026-h1.csv" }).waitFor();
  await s.shot("2-reports");

  await page.goto(`${server.url}/catalogue`);
  await page.getByRole("button", { name: w.addAll }).click();
  await page.getByRole("status").getByText(w.added).waitFor();
  await page.locator("tr[data-track]").nth(20).waitFor();
  await s.shot("2-catalogue");
}

// The editor's tracks ticked exactly as `titles` says.
async function tickExactly(page, titles) {
  const rows = page.locator("tr[data-track]");
  await rows.first().waitFor();
  for (const row of await rows.all()) {
    const box = row.locator('input[type="checkbox"]');
    // The box is named by the whole title; the table shows a version apart.
    const title = (await box.getAttribute("aria-label")) ?? "";
    if (await box.isDisabled()) {
      check(!titles.includes(title), `${title} cannot be ticked`);
      continue;
    }
    await box.setChecked(titles.includes(title));
  }
}

const range = (from, to, name) => Array.from({ length: to - from + 1 }, (_, i) => `${name} ${from + i}`);

async function saveContract(s, name) {
  await s.page.getByRole("button", { name: s.w.saveContract }).click();
  await s.page.waitForURL(`${s.server.url}/contracts`);
  await s.page.getByRole("status").getByText(s.w.saved(name)).waitFor();
}

// 3. Three contracts written in the editor, and the mastering recorded as a cost.
async function contractsAndCost(s) {
  const { page, w, server } = s;
  const decimal = (text) => (s.lang === "fr" ? text.replace(".", ",") : text);
  // Zoé: album 1, her half of album 2 and the live take; 15 %, downloads 20 %, downloads abroad
  // 10 %; streams earn 18 % once 10,000 have been counted; an advance of 1,000.00 in January.
  await page.goto(`${server.url}/contracts/new`);
  await page.getByLabel(w.artist).fill("Zoé");
  await page.getByLabel(w.reference).fill("ZO-2026");
  await page.getByLabel(w.mainRate).fill("15");
  await page.getByRole("button", { name: w.addRate }).click();
  await page.locator('[data-rate-row="0"] select').nth(0).selectOption("download");
  await page.locator('[data-rate-row="0"] input').fill("20");
  await page.getByRole("button", { name: w.addRate }).click();
  await page.locator('[data-rate-row="1"] select').nth(0).selectOption("download");
  await page.locator('[data-rate-row="1"] select').nth(1).selectOption("export");
  await page.locator('[data-rate-row="1"] input').fill("10");
  await page.getByRole("button", { name: w.addStep }).click();
  await page.getByLabel(w.stepThreshold).fill("10000");
  await page.getByLabel(w.stepRate).fill("18");
  await page.getByLabel(w.advance).fill(decimal("1000.00"));
  await page.getByLabel(`${w.advanceMonth}: ${w.month}`).selectOption("01");
  await page.getByLabel(`${w.advanceMonth}: ${w.year}`).selectOption("2026");
  await tickExactly(page, [...range(1, 12, "Nuit"), ...range(13, 16, "Marée"), "Nuit 5 (live)"]);
  await s.shot("3-contract-zoe");
  await saveContract(s, "Zoé");

  // Bo Karr: the other half of album 2 at 20 %.
  await page.goto(`${server.url}/contracts/new`);
  await page.getByLabel(w.artist).fill("Bo Karr");
  await page.getByLabel(w.mainRate).fill("20");
  await tickExactly(page, range(17, 20, "Marée"));
  await saveContract(s, "Bo Karr");

  // The producer: 3 points on tracks 1-4, paid out of Zoé's royalties.
  await page.goto(`${server.url}/contracts/new`);
  await page.getByRole("radio", { name: w.kindPoints }).click();
  await page.getByLabel(w.producer).fill("Max Prod");
  await page.getByLabel(w.points, { exact: false }).first().fill("3");
  await page.getByRole("radio", { name: w.paidByArtist }).click();
  const source = page.getByLabel(w.source);
  await source.selectOption(await source.locator("option", { hasText: "Zoé" }).getAttribute("value"));
  await tickExactly(page, range(1, 4, "Nuit"));
  await s.shot("3-contract-producer");
  await saveContract(s, "Max Prod");
  await s.shot("3-contracts");

  // Mastering, 300.00 of which half is recoupable from Zoé's royalties.
  await page.goto(`${server.url}/costs/new`);
  const artist = page.getByLabel(w.costArtist).first();
  await artist.selectOption(await artist.locator("option", { hasText: "Zoé" }).getAttribute("value"));
  await page.getByLabel(w.costWhat).fill("Mastering");
  await page.getByLabel(w.costAmount).fill("300");
  await page.getByLabel(`${w.costMonth}: ${w.month}`).selectOption("02");
  await page.getByLabel(`${w.costMonth}: ${w.year}`).selectOption("2026");
  await page.getByLabel(w.costShare).fill("50");
  await s.shot("3-cost");
  await page.getByRole("button", { name: w.saveCost }).click();
  await page.getByRole("status").getByText(w.costSaved).waitFor();

  const view = await server.read("contracts.view");
  const named = (name) => view.find((entry) => entry.name === name);
  check(view.length === 3 && named("Zoé") && named("Bo Karr") && named("Max Prod"), `contracts: ${JSON.stringify(view.map((entry) => entry.name))}`);
  s.accounts = { zoe: named("Zoé").account, bo: named("Bo Karr").account, producer: named("Max Prod").account };
  check(named("Zoé").unrecouped === 100000 + 15000, `Zoé's balance to recoup: ${named("Zoé").unrecouped}`);
  check(named("Max Prod").paid_from === s.accounts.zoe, `the producer is paid from ${named("Max Prod").paid_from}`);
}

// 4. The label's mailbox connected through its form; a mail from Sonar Digital brings its report
// (a CSV file), a workbook no format reads and a contract; the inbox shows the report's and the
// contract's suggestions and nothing of the workbook, none of whose cells reached the model; the
// report is imported from the inbox by teaching its format; the contract suggestion fills the
// contract form, read by the model fake.
async function mailboxAndInbox(s) {
  const { page, w, server } = s;
  // The label's key to the hosted model comes from outside the program, as the relay hands it
  // over; the loopback model takes any.
  await server.cmd("set_ai_key", { key: "sk-ant-loopback-2607" });
  await page.goto(`${server.url}/settings/mailboxes`);
  await page.getByRole("button", { name: w.connect }).click();
  const card = page.locator(".th-mailbox-card");
  await card.getByRole("textbox", { name: w.address }).fill(s.sender);
  // The test's IMAP server answers under the name its certificate holds.
  await card.getByRole("textbox", { name: w.host }).fill("localhost");
  await card.getByLabel(w.password, { exact: true }).fill(s.imapPassword);
  await card.getByRole("switch", { name: w.consent }).click();
  await s.shot("4-mailbox-form");
  await card.getByRole("button", { name: w.connectDo, exact: true }).click();
  await page.getByRole("status").getByText(w.connected(s.sender)).waitFor();

  // The workbook comes first: the mailbox's documents are read one at a time in the mail's order,
  // so once the report's suggestion shows, the workbook has been read too.
  s.imap.deliver(s.sender, messageWith({
    from: "Sonar Digital <statements@sonar.example>", to: s.sender, subject: "Relevés S1 2026 et contrat", date: "Mon, 27 Jul 2026 09:00:00 +0000",
    text: "Bonjour,\n\nVoici notre relevé du semestre, et le contrat de Lou Amar signé.\n",
    attachments: [
      { name: "sonar-2026-h1-synthese.xlsx", type: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", bytes: sonarSummary(join(s.files, "sonar-2026-h1-synthese.xlsx")) },
      { name: "sonar-2026-h1.csv", type: "text/csv", bytes: Buffer.from(SONAR_REPORT, "utf8") },
      { name: "contrat-lou-amar.pdf", type: "application/pdf", bytes: textPdf(CONTRACT_LINES) },
    ],
  }));
  // The worker reads the mailbox in the background: both suggestions show once it is through
  // (the contract's once the model has read it).
  await page.goto(`${server.url}/inbox`);
  await page.locator("[data-review]", { hasText: "sonar-2026-h1.csv" }).waitFor({ timeout: 60_000 });
  if (!stepsWaitingForPages.includes("4b")) await page.locator("[data-review]", { hasText: "contrat-lou-amar.pdf" }).waitFor({ timeout: 60_000 });
  await s.shot("4-inbox");
  await nothingOfTheWorkbook(s, "sonar-2026-h1-synthese.xlsx", "sonar-2026-h1.csv");

  // The report: not recognised, so taught from the inbox's follow-up, then imported.
  const panel = page.locator("[data-testid=review-panel]");
  await page.locator("[data-review]", { hasText: "sonar-2026-h1.csv" }).click();
  await panel.getByRole("button", { name: w.importIt }).click();
  await panel.getByRole("button", { name: w.teachShort }).click();
  await page.waitForURL(`${server.url}/reports/map`);
  await page.getByLabel(w.distributor).fill("Sonar Digital");
  // Sonar's report states no total: its three lines are read, 5.50 + 3.00 + 2.00 = 10.50.
  await page.getByText(w.mapNoTotal, { exact: false }).waitFor();
  await s.shot("4-teach-sonar");
  await page.getByRole("button", { name: w.saveMapped }).click();
  await page.waitForURL(`${server.url}/reports`);
  await page.locator("tr[data-report]", { hasText: "sonar-2026-h1.csv" }).waitFor();
}

// The workbook no format reads is set aside: no suggestion of any status comes of it, the inbox
// names it nowhere, and no request to the model held any of its cells, while the report beside it
// was classified and suggested.
async function nothingOfTheWorkbook(s, name, report) {
  const { page, server } = s;
  check(await page.locator("[data-review]", { hasText: name }).count() === 0, `the inbox shows an item of ${name}`);
  const files = [];
  for (const suggestion of await server.read("suggestions.list", {})) {
    const proposal = suggestion.groups?.proposal ?? {};
    const document = proposal.document ?? proposal.document_id;
    if (document) files.push((await server.read("suggestions.source", { document }))?.file);
  }
  check(files.includes(report) && !files.includes(name), `the suggestions are of ${JSON.stringify(files)}`);
  const sent = await s.model.requests();
  check(sent.some((request) => request.task === "classify_document" && request.document.includes("FRZ032600018")),
    `the report was not sent to be classified: ${JSON.stringify(sent.map((request) => request.task))}`);
  // Its title and headings are its own: neither the report, the contract nor the mail has them.
  const own = SONAR_SUMMARY_ROWS.slice(0, 2).flat();
  const leaked = sent.filter((request) => own.some((cell) => request.document.includes(cell)));
  check(leaked.length === 0, `the model was sent the workbook ${name}: ${JSON.stringify(leaked)}`);
}

// 4b. The contract of the same mail: its suggestion fills the contract form with what the
// loopback model read; left unsaved, the label's three contracts are the ones the figures hold.
async function contractFromTheInbox(s) {
  const { page, w, server } = s;
  const panel = page.locator("[data-testid=review-panel]");
  await page.goto(`${server.url}/inbox`);
  await page.locator("[data-review]", { hasText: "contrat-lou-amar.pdf" }).click();
  await panel.getByRole("button", { name: w.fillContract }).click();
  await page.waitForURL(`${server.url}/contracts/new`);
  await page.getByText(w.prefilled, { exact: false }).waitFor();
  check((await page.getByLabel(w.artist).inputValue()) === "Lou Amar", "the contract form is not filled in with the artist read");
  check((await page.getByLabel(w.mainRate).inputValue()) === "16", "the contract form is not filled in with the rate read");
  await s.shot("4-contract-prefilled");
  await page.getByRole("button", { name: w.cancel, exact: true }).click();
}

// 7. A second computer invited from the computers page and joined from its welcome page; once it
// is in, its archive lists the same statements.
async function secondComputer(s) {
  const { page, w, server } = s;
  await page.goto(`${server.url}/settings/computers`);
  await page.getByLabel(w.invitePerson).fill("Béa");
  await page.getByRole("button", { name: w.addDevice }).click();
  await page.locator(".th-word-text").nth(11).waitFor();
  const invite = await page.locator(".th-word-text").allTextContents();
  check(invite.length === 12, `the invitation shows ${invite.length} words`);
  await s.shot("7-invite");

  const second = await startServer(s.program, undefined, s.relayOptions);
  s.others.push(second);
  const { context, page: other } = await openPage(second, s.locale);
  try {
    other.setDefaultTimeout(15000);
    await other.goto(`${second.url}/`);
    await other.waitForURL(`${second.url}/welcome`);
    await other.getByRole("button", { name: w.joinLink }).click();
    await other.getByLabel(w.joinWords).fill(invite.join(" "));
    await other.getByRole("button", { name: w.next }).click();
    await other.getByRole("heading", { name: w.compare }).waitFor();
    const code = (await other.locator(".th-welcome-code").textContent()).trim();
    await page.locator("[data-join-code]").waitFor({ timeout: 30_000 });
    check((await page.locator("[data-join-code]").textContent()).includes(code), "the two computers show different codes");
    await s.shot("7-join-asks");
    await page.getByRole("button", { name: w.letIn }).click();
    await page.getByRole("status").getByText(w.deviceIn).waitFor();
    await other.getByRole("heading", { name: w.joined }).waitFor({ timeout: 60_000 });
    await shot(other, `7-joined-${s.lang}`);
    await other.getByRole("button", { name: w.open }).click();
    await other.locator(".th-account-name", { hasText: labelName }).waitFor();
    const synced = await archiveRows({ page: other, server: second });
    check(JSON.stringify(synced) === JSON.stringify(s.archive), `the second computer's archive: ${JSON.stringify(synced)}`);
    await shot(other, `7-second-archive-${s.lang}`);
  } finally {
    await context.close();
  }
}

// The amount as the page writes it, in the page's language.
const euros = (s, value) => new Intl.NumberFormat(s.locale, { style: "currency", currency: "EUR" }).format(cents(value) / 100);
// Every kind of blank as one space, so that a PDF's text and the page's agree on them.
const blanks = (text) => text.replace(/[\s\u00a0\u202f]+/gu, " ");

function checkFigures(snapshot, want, what) {
  const figures = JSON.parse(snapshot).statement;
  for (const [key, value] of Object.entries(want)) {
    check(Math.abs(Number(figures[key]) - value) < 0.0005, `${what}: ${key} is ${figures[key]}, by hand ${value}`);
  }
}

// The file the last click opened, as the test server records it.
async function openedFile(s, count) {
  for (let i = 0; i < 75; i += 1) {
    const opened = await s.server.control("/__test/opened");
    if (opened.files.length >= count) return opened.files[count - 1];
    await s.page.waitForTimeout(200);
  }
  throw new Error(`no file opened after ${count - 1}`);
}

// A statement's PDF opened from its page: its text holds the hand-worked amounts, and the
// snapshot it carries holds the hand-worked figures. Answers the PDF's bytes.
async function checkStatementPdf(s, want, amounts, what) {
  s.opened = (s.opened ?? 0) + 1;
  await s.page.getByRole("button", { name: s.w.openPdf }).click();
  const path = await openedFile(s, s.opened);
  const text = blanks(execFileSync("pdftotext", ["-layout", path, "-"], { encoding: "utf8" }));
  checkNoOrphans(path, what);
  for (const amount of amounts) check(text.includes(blanks(amount)), `${what}: the PDF does not show ${amount}:\n${text}`);
  const attached = join(s.files, `attached-${s.opened}.json`);
  execFileSync("pdfdetach", ["-savefile", "snapshot.json", "-o", attached, path]);
  checkFigures(readFileSync(attached, "utf8"), want, `${what}, the PDF's snapshot`);
  return readFileSync(path);
}

// The mailbox statements are sent from. Step 4 connects it through its form; while that form is
// not in the program, the mailbox's row is written here, as the mailbox form would leave it.
async function mailboxToSendFrom(s) {
  if (!stepsWaitingForPages.includes("4")) return;
  await s.server.act("rows.put", { act: "mailbox.add", changes: [{ table: "mailbox", row: "mbx-releves", groups: { identity: { address: s.sender } } }] });
}

// 5. The line groups left decided, the dollar rate set, the period issued; the statements' PDFs
// opened and Bo Karr's sent to the SMTP server.
async function issueThePeriod(s) {
  const { page, w, server } = s;
  const want = s.figures.first;
  await mailboxToSendFrom(s);
  // The download of album 2 as a whole: split evenly over its eight tracks, remembered.
  await page.goto(`${server.url}/statements/lines`);
  await page.getByRole("heading", { name: w.linesTitle }).waitFor();
  const album = page.locator("[data-group]", { hasText: "3760000000024" });
  await album.getByRole("button", { name: w.albumTracks }).click();
  await album.getByLabel(w.search).fill("Marée");
  for (const title of range(13, 20, "Marée")) {
    await album.locator(".th-line-picker-list li", { has: page.locator(".th-line-picker-title", { hasText: new RegExp(`^${title}$`, "u") }) })
      .locator('input[type="checkbox"]').check();
  }
  await s.shot("5-lines-album");
  await album.getByRole("button", { name: w.tieAlbum }).click();
  await album.waitFor({ state: "detached" });
  await page.getByText(w.noneTitle).waitFor();

  // The dollar rate the statements page asks for.
  await page.goto(`${server.url}/statements`);
  const rate = page.getByLabel(w.rateHint);
  await rate.fill(s.lang === "fr" ? "0,90" : "0.90");
  await s.shot("5-statements-rate");
  await page.getByRole("button", { name: w.rateSave }).click();
  await page.getByRole("status").getByText(w.rateSaved).waitFor();
  await page.locator(".th-page-header .th-tag", { hasText: w.draftTag }).waitFor();
  const issue = page.getByRole("button", { name: w.issue });
  check(await issue.isEnabled(), "Issue is disabled on the ready period");
  // The statements page's figures, worked out by hand: Zoé earned 11.262, recouped, nothing due;
  // Bo Karr earned 3.56, all due.
  for (const [who, name] of [["zoe", "Zoé"], ["bo", "Bo Karr"]]) {
    const row = page.locator(`tr[data-account="${s.accounts[who]}"]`);
    await row.getByRole("link", { name }).waitFor();
    const shown = blanks((await row.textContent()) ?? "");
    for (const amount of [euros(s, want[who].earned), euros(s, want[who].due)]) check(shown.includes(blanks(amount)), `${name}'s row shows no ${amount}: ${shown}`);
  }
  await s.shot("5-statements-ready");
  await issue.click();
  await page.getByText(w.issueConfirm).waitFor();
  await page.locator(".th-issue-confirm").getByRole("button", { name: w.issueYes, exact: true }).click();
  await page.getByRole("status").getByText(w.issuedToast).waitFor();
  await page.locator(".th-page-header .th-tag", { hasText: w.issuedTag }).waitFor();
  await s.shot("5-statements-issued");

  // Each statement's PDF: the amounts it prints and the snapshot it carries.
  s.pdfs = {};
  for (const [who, name, amounts] of [
    ["zoe", "Zoé", [euros(s, want.zoe.earned), euros(s, want.zoe.unrecouped_close), euros(s, want.zoe.due)]],
    ["bo", "Bo Karr", [euros(s, want.bo.earned), euros(s, want.bo.due)]],
  ]) {
    await page.goto(`${server.url}/statements`);
    await page.locator(`tr[data-account="${s.accounts[who]}"]`).getByRole("link", { name }).click();
    await page.waitForURL(`${server.url}/statements/${s.accounts[who]}`);
    s.pdfs[who] = await checkStatementPdf(s, want[who], amounts, `${name}'s statement`);
    await s.shot(`5-statement-${who}`);
  }

  // Bo Karr's statement by mail: the sending server asked for once, then the message sent.
  await page.getByRole("button", { name: w.send }).click();
  const panel = page.locator("[data-panel=send]");
  await panel.getByRole("textbox", { name: new RegExp(`^${w.to} `, "u") }).fill("bo@karr.example");
  await panel.getByRole("button", { name: w.sendNow, exact: true }).click();
  const form = panel.locator("[data-form=server]");
  await form.waitFor();
  // The test's SMTP server listens on loopback under the name its certificate holds.
  await form.getByLabel(w.server).fill("localhost");
  await form.getByLabel(w.port, { exact: true }).fill("465");
  await form.getByLabel(w.password, { exact: true }).fill(s.smtpPassword);
  await s.shot("5-send");
  await panel.getByRole("button", { name: w.saveAndSend }).click();
  await page.getByRole("status").getByText(w.sent("bo@karr.example")).waitFor();
  const messages = s.sink.messages();
  check(messages.length === 1, `${messages.length} messages received`);
  const attachment = readMessage(messages[0].eml).parts.find((part) => part.field("content-type") === "application/pdf");
  check(attachment && attachment.content.equals(s.pdfs.bo), `the mailed PDF (${attachment?.content.length} bytes) is not the stored one (${s.pdfs.bo.length} bytes)`);
}

// 6. Azur's corrected file replaces its report: the correction it opens is issued by reissue, and
// the archive lists version 2 of each statement.
async function correctByReissue(s) {
  const { page, w, server } = s;
  const want = s.figures.second;
  const corrected = join(s.files, "azur-2026-h1-corrige.csv");
  writeFileSync(corrected, AZUR_CORRECTED);
  await chooseFile(s, corrected);
  await page.getByText(w.duplicate, { exact: false }).waitFor();
  await page.getByRole("button", { name: w.replaceAction }).click();
  await page.getByText(w.replacesIssued, { exact: false }).waitFor();
  await page.getByLabel(w.reasonLabel).fill(w.reason);
  await s.shot("6-import-replaces");
  await page.getByRole("button", { name: w.save }).click();
  await page.getByRole("status").getByText(w.correctionOpened, { exact: false }).waitFor();

  // The statements page shows the open correction; the correction page issues it by reissue.
  await page.goto(`${server.url}/statements`);
  await page.locator(".th-page-header .th-tag", { hasText: w.correctionOpen }).waitFor();
  await s.shot("6-statements-correction");
  await page.getByRole("link", { name: w.correct }).click();
  await page.waitForURL(/\/statements\/correct\//u);
  // What changes, worked out by hand: Zoé earned 11.262 → 11.412, nothing due either way;
  // Bo Karr 3.56 → 3.76, of which 0.20 is due now.
  for (const [who, name, amounts] of [["zoe", "Zoé", [s.figures.first.zoe.earned, want.zoe.earned]], ["bo", "Bo Karr", [s.figures.first.bo.earned, want.bo.earned, want.boDueNow]]]) {
    const row = page.locator(`tr[data-account="${s.accounts[who]}"]`);
    await row.waitFor();
    // The comparison may first be drawn from what the page already held, then from the new run.
    let shown = "";
    for (let i = 0; i < 100; i += 1) {
      shown = blanks((await row.textContent()) ?? "");
      if (amounts.every((amount) => shown.includes(blanks(euros(s, amount))))) break;
      await page.waitForTimeout(100);
    }
    for (const amount of amounts) check(shown.includes(blanks(euros(s, amount))), `${name}'s correction row shows no ${euros(s, amount)}: ${shown}`);
  }
  await s.shot("6-correction");
  await page.getByRole("button", { name: w.issueReissue }).click();
  await page.locator(".th-correction-footer .th-notice").getByRole("button", { name: w.doReissue, exact: true }).click();
  await page.getByText(w.saidReissue, { exact: false }).waitFor();

  // The archive: version 2 of Zoé's and Bo Karr's statements, each PDF with the new figures.
  await page.goto(`${server.url}/archive`);
  for (const [who, name, amounts] of [
    ["zoe", "Zoé", [euros(s, want.zoe.earned), euros(s, want.zoe.unrecouped_close)]],
    ["bo", "Bo Karr", [euros(s, want.bo.earned), euros(s, want.boDueNow)]],
  ]) {
    await page.goto(`${server.url}/archive`);
    const row = page.locator("tr[data-statement]", { hasText: name }).filter({ has: page.locator(".th-tag", { hasText: w.versionTag }) });
    await row.waitFor();
    const id = await row.getAttribute("data-statement");
    await page.locator("tr[data-statement]", { hasText: name }).filter({ has: page.locator(".th-tag", { hasText: w.replacedTag }) }).waitFor();
    if (who === "bo") await s.shot("6-archive");
    await page.goto(`${server.url}/archive/${id}`);
    await page.locator(".th-page-header .th-tag", { hasText: w.versionTag }).waitFor();
    const snapshot = { ...want[who] };
    await checkStatementPdf(s, snapshot, amounts, `${name}'s version 2`);
    if (who === "bo") {
      const attached = JSON.parse(readFileSync(join(s.files, `attached-${s.opened}.json`), "utf8")).statement.settlement;
      check(Math.abs(Number(attached.stated) - want.boStated) < 0.0005 && Math.abs(Number(attached.due_now) - want.boDueNow) < 0.0005,
        `Bo Karr's settlement against version 1: ${JSON.stringify(attached)}`);
      await s.shot("6-statement-bo-v2");
    }
  }
  s.archive = await archiveRows(s);
  check(s.archive.length === 6, `${s.archive.length} statements in the archive`);
}

// The archive's rows as the page lists them: each statement's id and its text.
async function archiveRows(s) {
  await s.page.goto(`${s.server.url}/archive`);
  await s.page.locator("tr[data-statement]").first().waitFor();
  return s.page.locator("tr[data-statement]").evaluateAll((rows) => rows.map((row) => [row.getAttribute("data-statement"), row.textContent]));
}

// 8. Backed up from the settings; the backup restored with the words into a third home, whose
// archive lists the same statements.
async function backUpAndRestore(s) {
  const { page, w, server } = s;
  await page.goto(`${server.url}/settings/backups`);
  await page.getByRole("button", { name: w.backUp }).click();
  await page.getByRole("status").getByText(w.backedUp, { exact: false }).waitFor();
  await s.shot("8-backed-up");
  const folder = join(server.home, "Documents", "Tallyhand backups");
  const backup = readdirSync(folder).find((name) => name.endsWith(".vmk"));
  check(backup, `no backup in ${folder}`);

  const third = await startServer(s.program);
  s.others.push(third);
  const { context, page: other } = await openPage(third, s.locale);
  try {
    other.setDefaultTimeout(15000);
    await other.goto(`${third.url}/`);
    await other.waitForURL(`${third.url}/welcome`);
    await other.getByRole("button", { name: w.restoreLink }).click();
    await third.control("/__test/dialog", { answers: [join(folder, backup)] });
    await other.getByRole("button", { name: w.pick }).click();
    await other.getByText(backup).waitFor();
    await other.getByLabel(w.words).fill(s.kit.join(" "));
    await shot(other, `8-restore-${s.lang}`);
    await other.getByRole("button", { name: w.restore }).click();
    await other.getByRole("heading", { name: w.restored }).waitFor();
    await other.getByRole("button", { name: w.open }).click();
    await other.locator(".th-account-name", { hasText: labelName }).waitFor();
    const restored = await archiveRows({ page: other, server: third });
    check(JSON.stringify(restored) === JSON.stringify(s.archive), `the restored archive: ${JSON.stringify(restored)}\nthe label's: ${JSON.stringify(s.archive)}`);
    await shot(other, `8-restored-archive-${s.lang}`);
    check(other.problems.length === 0, other.problems.join("\n"));
  } finally {
    await context.close();
  }
}

// ---------------------------------------------------------------- the run

const STEPS = [
  ["1", "found the label on the welcome page", foundTheLabel],
  ["2", "reports dropped and taught; the catalogue from the reports", reportsAndCatalogue],
  ["3", "three contracts in the editor and a recoupable cost", contractsAndCost],
  ["4", "the mailbox connected, a mailed report imported from the inbox", mailboxAndInbox],
  ["4b", "the mailed contract read by the model fills the contract form", contractFromTheInbox],
  ["5", "lines decided, a dollar rate, the period issued, a statement mailed", issueThePeriod],
  ["6", "a corrected report, its correction issued by reissue", correctByReissue],
  ["7", "a second computer invited and joined; its archive after sync", secondComputer],
  ["8", "backed up now, restored with the words into a third home", backUpAndRestore],
];

async function scenario(program, locale) {
  const lang = locale.slice(0, 2);
  const w = words[lang];
  const files = mkdtempSync(join(tmpdir(), "tallyhand-half-year-"));
  const s = { program, locale, lang, w, files, withSonar: !stepsWaitingForPages.includes("4") };
  s.figures = handFigures(s.withSonar);
  const smtpPassword = "app-password-2607";
  s.sender = "releves@disques-pemdry.fr";
  s.sink = await startSmtpSink(s.sender, smtpPassword);
  s.smtpPassword = smtpPassword;
  const options = ["--smtp-trust-anchor", s.sink.anchor, "--smtp-port", String(s.sink.port)];
  s.others = [];
  s.peers = [s.sink];
  if (!stepsWaitingForPages.includes("4")) {
    s.imapPassword = "imap-password-2607";
    s.imap = await startDovecot([{ name: s.sender, password: s.imapPassword }]);
    s.peers.push(s.imap);
    options.push(...imapOptions(s.imap));
  }
  if (!stepsWaitingForPages.includes("4") || !stepsWaitingForPages.includes("4b")) {
    const model = await startModel(program);
    s.model = model;
    s.peers.push(model);
    options.push(...modelOptions(model));
  }
  if (!stepsWaitingForPages.includes("7")) {
    const relay = await startRelay(program);
    s.peers.push(relay);
    s.relayOptions = ["--relay", relay.url, "--relay-trust-anchor", relay.anchor];
    options.push(...s.relayOptions);
  }
  s.server = await startServer(program, undefined, options);
  const started = Date.now();
  try {
    ({ context: s.context, page: s.page } = await openPage(s.server, locale));
    s.page.setDefaultTimeout(15000);
    s.shot = (name) => shot(s.page, `${name}-${lang}`);
    for (const [number, title, body] of STEPS) {
      if (stepsWaitingForPages.includes(number)) {
        console.log(`     ${locale} step ${number}, ${title}: waiting for its pieces (stepsWaitingForPages), left out`);
        continue;
      }
      const begun = Date.now();
      try {
        await body(s);
      } catch (error) {
        await s.shot(`failed-step-${number}`).catch(() => {});
        throw new Error(`step ${number} (${title}): ${error?.message ?? error}`, { cause: error });
      }
      console.log(`     ${locale} step ${number}, ${title}: ${((Date.now() - begun) / 1000).toFixed(1)} s`);
    }
    check(s.page.problems.length === 0, s.page.problems.join("\n"));
    console.log(`     ${locale}: the whole scenario took ${((Date.now() - started) / 1000).toFixed(1)} s`);
  } finally {
    await s.context?.close();
    for (const other of s.others) await other.stop();
    await s.server.stop();
    for (const peer of s.peers) await peer.stop();
  }
}

// What the test server is given to reach the test's IMAP server (its authority, and where its
// IMAP connections go) and its loopback model (its address and authority).
const imapOptions = (imap) => ["--imap-trust-anchor", imap.anchor, "--imap-connect", `127.0.0.1:${imap.port}`];
const modelOptions = (model) => ["--model", model.url, "--model-trust-anchor", model.anchor];

// The loopback model as a process of its own, answering the contract's reading with the terms
// of CONTRACT_LINES (artist Lou Amar, 16 %, an advance of 500.00).
async function startModel(program) {
  const found = join(dirname(program), "tallyhand-fake-model");
  if (!existsSync(found)) throw new Error("tallyhand-fake-model is not built beside the test server");
  const anchor = join(mkdtempSync(join(tmpdir(), "tallyhand-model-")), "authority.pem");
  const child = spawn(found, [anchor, "--contract", JSON.stringify({ artist: "Lou Amar", rate: "16 %", advance: "500,00 EUR" })], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  // Its first line is its address; each later one answers a "requests" asked on its input.
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => waiting.shift()?.resolve(line));
  child.once("exit", (code) => { for (const { reject } of waiting.splice(0)) reject(new Error(`the model ended with ${code}`)); });
  const nextLine = () => new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  const url = await nextLine();
  const requests = async () => {
    const answer = nextLine();
    child.stdin.write("requests\n");
    return JSON.parse(await answer);
  };
  return { url, anchor, requests, stop: async () => { child.stdin.end(); await exited; } };
}

export function halfYearTests(program) {
  const title = (locale) => `${locale}: a label's half-year through the window, founding to restore`;
  // Without the SMTP or IMAP server's tools the scenario is left out when run by hand, and fails
  // under CI=true.
  const missing = sinkMissing() ?? (stepsWaitingForPages.includes("4") ? null : dovecotMissing());
  if (missing && process.env.CI !== "true") {
    console.log(`skipped: ${title("*")}: ${missing}`);
    return [];
  }
  return ["fr-FR", "en-US"].map((locale) => [title(locale), async () => {
    if (missing) throw new Error(missing);
    await scenario(program, locale);
  }]);
}
