// Checks every live suite can run over a statement PDF it issued: a sentence, a heading or a page
// appears only over what it speaks of. Read from the PDF's text as poppler gives it, page by page.
//   - the legal text's "from the reports listed above" only when the reports are listed;
//   - a section title is followed, on its page, by something of its own (not by another title,
//     not by the page's footer, not by the end of the page);
//   - the royalty detail's column headings only over rows;
//   - no page holds nothing but the legal text and the page footer.
import { execFileSync } from "node:child_process";
import { check } from "./browser.mjs";

const plain = (text) => text.replace(/[\u00a0\u202f\u2009]/gu, " ");

// The section titles of the statement, as the PDF prints them (upper case), in both languages.
export const SECTION_TITLES = [
  "RÉSUMÉ", "SUMMARY", "RECTIFICATION", "CORRECTION", "RECTIFICATIONS DE RELEVÉS PRÉCÉDENTS", "CORRECTIONS OF EARLIER STATEMENTS",
  "BÉNÉFICIAIRES", "PAYEES", "DÉTAIL DES REDEVANCES", "ROYALTY DETAIL", "PARTAGE DES BÉNÉFICES", "PROFIT SHARE", "PALIERS", "THRESHOLDS",
  "RAPPORTS À L’ORIGINE DES CHIFFRES", "REPORTS BEHIND THE FIGURES", "PAIEMENT", "PAYMENT",
  "COMMENT SE CALCULENT LES REDEVANCES", "HOW THE ROYALTIES ADD UP", "AVANCES ET FRAIS DE LA PÉRIODE", "ADVANCES AND COSTS THIS PERIOD",
];
const SOURCES_SENTENCE = ["Relevé établi à partir des rapports listés ci-dessus", "Statement drawn up from the reports listed above"];
const SOURCES_TITLE = ["RAPPORTS À L’ORIGINE DES CHIFFRES", "REPORTS BEHIND THE FIGURES"];
// The legal text's sentences: what a page may hold besides its footer only when it holds more.
const LEGAL = [
  "Relevé établi à partir des rapports listés ci-dessus.", "Statement drawn up from the reports listed above.",
  "Les justificatifs sont disponibles sur demande auprès du label.", "Supporting documents are available from the label on request.",
  "Les lignes du détail sont arrondies à l’affichage ; les totaux sont calculés sur les montants exacts et arrondis une seule fois.",
  "Detail rows are rounded for display; totals are computed on exact amounts and rounded once.",
];
const EARNINGS_HEADERS = [/^\s*Titre\s+Canal\s+Territoire\s+Quantité\s+Recettes nettes\s+Taux\s+Redevance\s*$/u,
  /^\s*Track\s+Channel\s+Territory\s+Quantity\s+Net receipts\s+Rate\s+Royalty\s*$/u];
// The page footer: the fingerprint, the engine, the product line, and the page counter.
const FOOTER = /^\s*(Empreinte|Fingerprint) [0-9a-f]{16} · (moteur|engine) \S+ · (Établi avec|Prepared with) Tallyhand\s+\d+\s*\/\s*\d+\s*$/u;

const squeeze = (text) => text.replace(/\s+/gu, " ").trim();
const isTitle = (line) => SECTION_TITLES.includes(line.trim());

// The PDF's pages as poppler lays out their text.
export function pdfPages(path) {
  const text = plain(execFileSync("pdftotext", ["-layout", path, "-"], { encoding: "utf8" }));
  const pages = text.split("\f");
  if (pages.length > 1 && pages[pages.length - 1].trim() === "") pages.pop();
  return pages;
}

// What is wrong with the statement whose PDF is at `path`: one text per fault, none when sound.
export function orphanProblems(path) {
  return pageProblems(pdfPages(path));
}

// The same, from the pages' texts.
export function pageProblems(pages) {
  const problems = [];
  const whole = squeeze(pages.join("\n"));
  for (const [i, sentence] of SOURCES_SENTENCE.entries()) {
    if (whole.includes(sentence) && !whole.includes(SOURCES_TITLE[i])) problems.push(`"${sentence}" with no report listed`);
  }
  pages.forEach((page, index) => {
    const lines = page.split("\n").filter((line) => line.trim() !== "");
    lines.forEach((line, at) => {
      const next = lines[at + 1];
      if (isTitle(line) && (next === undefined || isTitle(next) || FOOTER.test(next))) {
        problems.push(`page ${index + 1}: the title "${line.trim()}" is over nothing`);
      }
      if (EARNINGS_HEADERS.some((header) => header.test(line)) && (next === undefined || FOOTER.test(next) || /^\s*Total\s/u.test(next))) {
        problems.push(`page ${index + 1}: the royalty detail's column headings are over no rows`);
      }
    });
    let rest = squeeze(lines.filter((line) => !FOOTER.test(line)).join(" "));
    for (const sentence of LEGAL) rest = squeeze(rest.split(sentence).join(" "));
    if (rest === "") problems.push(`page ${index + 1} holds only the footer`);
  });
  return problems;
}

// Fails the test when the statement's PDF has a sentence, a title or a page over nothing.
export function checkNoOrphans(path, what = path) {
  const problems = orphanProblems(path);
  check(problems.length === 0, `${what}: ${problems.join("; ")}\n${pdfPages(path).join("\n--- page ---\n")}`);
}
