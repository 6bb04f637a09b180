// The English half of the wording dictionary; typed from the French half, so both have the same
// keys.

import { contactAddress } from "../settings";
import type { Dictionary } from "./dictionary";

const q = (text: string) => `“${text}”`;
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);

export const en: Dictionary = {
  example: "Example",
  nav: {
    home: "Home",
    inbox: "To review",
    requests: "Requests",
    statements: "Statements",
    reports: "Reports",
    contracts: "Contracts",
    catalogue: "Catalog",
    archive: "Archive",
    settings: "Settings",
  },
  mailbox: {
    up_to_date: "Up to date",
    reading: "Reading",
    offline: "Offline",
    refused: "Password refused",
  },
  shell: {
    collapseSidebar: "Collapse the sidebar",
    expandSidebar: "Expand the sidebar",
    goBack: "Back",
    goForward: "Forward",
    by: "by",
    account: "Account and settings",
    toReviewNow: (count: number) =>
      count === 0 ? "Nothing to review" : count === 1 ? "1 suggestion to review" : `${count} suggestions to review`,
    periodNow: (from: string, to: string) => (from === to ? `Current period: ${from}` : `Current period: ${from} → ${to}`),
    offline: "A mailbox is offline",
    reading: "Reading mailboxes",
    allUpToDate: "Mailboxes up to date",
    updateRequired:
      "This label uses a newer version of Tallyhand. Update this computer to make changes: until then it shows the label and changes nothing.",
    updateNow: "Update",
    search: "Search",
    recent: "Recent searches",
    clearRecent: "Clear",
    goTo: "Go to",
    sidebar: "Menu",
    navigation: "Navigation",
    dropOverlay: "Drag-and-drop import",
  },
  proposal: {
    importReport: (distributor: string) => `Import the ${distributor} report`,
    fileDocument: (file: string) => `File ${q(file)}`,
    contractTerms: (file: string) => `Terms read in ${q(file)}`,
    recoupableCost: (file: string) => `Invoice ${q(file)}: a recoupable cost?`,
    keyDate: (date: string, what: string) => `${date}: ${what}`,
    request: (sender: string) => `${sender} is waiting on you`,
    other: "Suggestion",
  },
  empty: {
    statements: "No period to calculate yet",
    statementsHint: "It takes at least one imported distributor report and one filed contract.",
    reports: "No report imported",
    reportsHint: "Drop your distributor’s first file: Tallyhand recognizes its columns.",
    contracts: "No contract filed",
    contractsHint: "Add one by hand from the signed contract, or accept one found in your mailbox.",
    catalogue: "The catalog is empty",
    catalogueHint: "Import a report: the tracks it mentions appear here, ready to add.",
    archive: "No period issued",
    archiveHint: "An issued period is kept here, unchanged.",
    nothing: "Nothing yet",
  },
  said: {
    shownInFolder: "This kind of file opens from its folder, which Tallyhand just showed.",
  },
  monthPicker: {
    month: "Month",
    year: "Year",
  },
  terms: {
    channel: {
      streaming: "Streaming",
      download: "Downloads",
      physical: "Physical sales",
      sync: "Sync",
      other: "Other sales",
    },
    inSentence: {
      streaming: "streaming",
      download: "downloads",
      physical: "physical sales",
      sync: "sync",
      other: "other sales",
    },
    usage: {
      subscription: "Paid streams",
      ad_supported: "Free streams",
      ugc: "User uploads",
      download: "Downloads",
      physical: "Physical sales",
      other: "Other sales",
    },
    sales: "Sales",
    everySale: "every sale",
    or: " or ",
    abroad: (scope: string) => `${scope} abroad`,
    home: (scope: string, country: string) => `${scope} ${country}`,
    rateLine: (scope: string, rate: string) => `${scope}: ${rate}`,
    stepUnits: (rate: string, channels: string, threshold: string) => `${rate} on ${channels} after ${threshold} units`,
    stepNet: (rate: string, channels: string, threshold: string) =>
      `${rate} on ${channels} after ${threshold} of net receipts`,
    reductionLine: (label: string, rate: string, scope: string, dates: string) =>
      `${label}: ${rate} of the rate${scope ? `, ${scope}` : ""}${dates ? `, ${dates}` : ""}`,
    datesBoth: (from: string, to: string) => `${from} to ${to}`,
    datesFrom: (month: string) => `from ${month}`,
    datesTo: (month: string) => `until ${month}`,
    someTracks: (count: number) => plural(count, "1 track", `${count} tracks`),
  },
  correct: {
    terms: {
      rate: (before: string, after: string) => `Main rate: ${before} → ${after}`,
      share: (before: string, after: string) => `Share of the profit: ${before} → ${after}`,
      rateAdded: (line: string) => `New rate: ${line}`,
      rateRemoved: (line: string) => `Rate removed: ${line}`,
      rateChanged: (scope: string, before: string, after: string) => `${scope}: ${before} → ${after}`,
      stepAdded: (step: string) => `Rate step added: ${step}`,
      stepRemoved: (step: string) => `Rate step removed: ${step}`,
      stepChanged: (before: string, after: string) => `Rate step: ${before} → ${after}`,
      reductionAdded: (line: string) => `Reduction added: ${line}`,
      reductionRemoved: (line: string) => `Reduction removed: ${line}`,
      reductionChanged: (before: string, after: string) => `Reduction: ${before} → ${after}`,
      minimum: (before: string, after: string) => `Minimum payment: ${before} → ${after}`,
      tracks: (added: number, removed: number) =>
        [
          added === 0 ? "" : plural(added, "1 track added", `${added} tracks added`),
          removed === 0 ? "" : plural(removed, "1 track removed", `${removed} tracks removed`),
        ]
          .filter((part) => part !== "")
          .join(", "),
      payees: "The people paid changed",
    },
  },
  lines: {
    isrcCode: (code: string) => `ISRC ${code}`,
    untitledAlbum: "Untitled album",
    noWords: "A line with no code, no title and no description",
  },
  settings: {
    periodSpan: (from: string, to: string) => `${from} to ${to}`,
  },
  reports: {
    importA: "Import a report",
  },
  importer: {
    dropHere: "Drop the file to import the report",
    failed: "This file could not be read. Check that it is the report, then try again.",
    totalMatches: "The file’s total matches the sum of its lines",
    totalNotStated: "The file states no total to compare with",
    totalSeveralCurrencies: "The file mixes several currencies",
    totalRowsLeftOut: (count: number) => plural(count, "1 total row is left out", `${count} total rows are left out`),
    summaryRows: (rows: string) => `Summary rows outside the sales: ${rows}`,
    summaryRow: (row: number, amount: string) => `row ${row} (${amount})`,
    uncertainNumbers: "Some numbers can be read two ways: check the amounts",
    personal: (count: number) =>
      plural(count, "1 column of personal data is not kept", `${count} columns of personal data are not kept`),
    otherTables: (count: number) =>
      plural(count, "The file holds 1 other table", `The file holds ${count} other tables`),
    fields: {
      sale_period: "Sale month",
      territory: "Country",
      store: "Store",
      sales_type: "Sale type",
      track_title: "Title",
      track_artist: "Artist",
      release_title: "Album",
      release_artist: "Album artist",
      isrc: "ISRC",
      upc: "UPC",
      catalogue_number: "Catalog number",
      quantity: "Quantity",
      net: "Net amount",
      gross: "Gross amount",
      currency: "Currency",
      line_kind: "Line kind",
      description: "Description",
    },
  },
  live: {
    searchReview: "To review",
    searchContracts: "Contracts",
    searchTracks: "Tracks",
    searchReports: "Reports",
    searchDocuments: "Documents received",
    searchNothing: (text: string) => `Nothing matches ${q(text)}.`,
    refused: "Password refused",
    failed: `That did not work. Nothing changed; try again, and if it happens again, write to ${contactAddress}.`,
    review: {
      statusFiled: "Filed",
      statusDismissed: "Dismissed",
      detailReport: "A distributor report received by mail, ready to import.",
      detailContract: "Contract terms read in an attachment.",
      detailCost: "An invoice that could be a cost to recoup from an account.",
      detailKeyDate: "A deadline found in a document.",
      detailRequest: "A message waiting on an answer from the label.",
      detailFile: "A document received, to file.",
    },
    fieldIs: "Kind",
    fieldParties: "Parties",
    fieldDistributor: "Distributor",
    fieldArtist: "Artist",
    fieldRate: "Rate",
    fieldRateFor: (scope: string) => `Rate, ${scope}`,
    fieldAdvance: "Advance",
    fieldSigned: "Signed",
    fieldVendor: "Vendor",
    fieldNumber: "Number",
    fieldDate: "Date",
    fieldTotal: "Total",
    fieldPurpose: "Purpose",
    fieldAsked: "Asked",
    fieldDeadline: "Deadline",
    documentKinds: {
      contract: "Contract",
      amendment: "Amendment",
      invoice: "Invoice",
      distributor_report: "Distributor report",
      statement: "Statement",
      other: "Other document",
    },
    relayRefusal: {
      relay_busy: "Our servers asked to wait a little. Nothing is lost: try again in a few minutes.",
    },
  },
  work: {
    gate: {
      reports: (count: number) => plural(count, "1 report for this period", `${count} reports for this period`),
      contracts: (count: number) =>
        count === 0 ? "No contract yet: add one per artist" : plural(count, "1 contract", `${count} contracts`),
      unmatched: (count: number) =>
        plural(count, "1 report line to match to a track", `${count} report lines to match to a track`),
      laterUnmatched: (count: number) =>
        plural(count, "1 line of a later period to match to a track", `${count} lines of later periods to match to a track`),
      albumSplit: (count: number) =>
        plural(
          count,
          "1 album line split equally between its tracks, their contracts differing",
          `${count} album lines split equally between their tracks, their contracts differing`,
        ),
      leftOutIssued: (count: number, amounts: string) =>
        plural(count, "1 line was left out as not a sale", `${count} lines were left out as not sales`) + ` (${amounts})`,
      leftOut: (count: number, amounts: string, items: string) =>
        plural(count, "1 line left out as not a sale", `${count} lines left out as not sales`) +
        ` (${amounts})` +
        (items ? `: ${items}` : "") +
        plural(count, ". Check it before issuing.", ". Check them before issuing."),
      overridden: (count: number, items: string) =>
        plural(count, "1 line no longer follows your choice", `${count} lines no longer follow your choice`) +
        `: ${items}. A recording code in the catalog wins; check before issuing.`,
      overriddenLeftOut: (label: string, amounts: string, code: string) =>
        `${q(label)} (${amounts}), left out by your choice and tied to ${q(code)} by its code`,
      overriddenTied: (label: string, amounts: string, chosen: string, code: string) =>
        `${q(label)} (${amounts}), tied to ${q(chosen)} by your choice and to ${q(code)} by its code`,
      missingRate: (currency: string) => `The ${currency} exchange rate for this period is missing`,
      gap: (from: string) => `The previous period is not issued: start at ${from}`,
      overlapping: "Two contracts cover the same track",
      noDeal: (count: number) =>
        plural(
          count,
          "1 line is for a track no contract covers: nobody is credited",
          `${count} lines are for tracks no contract covers: nobody is credited`,
        ),
      laterLines: (count: number) => plural(count, "1 line belongs to a later period", `${count} lines belong to later periods`),
      closedLines: (count: number, amounts: string) =>
        plural(
          count,
          "1 line is dated in a period already issued: it is on no statement",
          `${count} lines are dated in a period already issued: they are on no statement`,
        ) + ` (${amounts})`,
      issuedDiffers: (count: number, pots: number) => {
        const why = "if this period were corrected today: a contract, a report or lines changed since it was issued";
        if (pots === 0) return plural(count, `1 statement would change ${why}`, `${count} statements would change ${why}`);
        if (count === 0) {
          return plural(pots, `1 profit-split pot’s deficit would change ${why}`, `${pots} profit-split pots’ deficits would change ${why}`);
        }
        const statements = plural(count, "1 statement", `${count} statements`);
        const shared = plural(pots, "1 profit-split pot", `${pots} profit-split pots`);
        return `${statements} and ${shared} would change ${why}`;
      },
      correctionRace: `A statement was issued from a version a correction replaced: nothing more can be issued until this is resolved. Write to us at ${contactAddress}.`,
      pinStale: (name: string) =>
        `The version of ${name}’s contract chosen for this correction is no longer offered: the contract was amended since. Choose again.`,
      noCatchAll: (name: string) => `${name}’s contract has no main rate: open it and add one.`,
      ratesTie: (name: string) =>
        `${name}’s contract has two rates for the same sales and nothing says which applies: open it and add a rate for those sales.`,
      sharesNotOne: (name: string) => `The shares of ${name}’s contract do not make 100%: open it and fix them.`,
      beneficiariesDiffer: (name: string) =>
        `The contracts on ${name}’s account do not pay the same people: open one and save its payees again.`,
      potScopesDiffer: (name: string) => `${name}’s profit split does not cover the same tracks in all its contracts.`,
      potOverShared: (name: string) => `More than 100% of ${name}’s profit is shared out.`,
      badPaidFrom: (name: string) =>
        `${name}’s points are paid from a contract that cannot pay them: choose an artist contract the label pays.`,
      tooManyEscalations: (name: string) => `${name}’s contract has more than one rate step: Tallyhand handles one per contract.`,
      pointsExceed: (name: string) => `${name}’s points take more than the artist’s contract pays on some sales.`,
      duplicatePrior: (name: string) => `Two closing balances were found for ${name}: write to us at ${contactAddress}.`,
      adjustments: (count: number) =>
        plural(
          count,
          "1 difference from a correction of an earlier statement is applied",
          `${count} differences from corrections of earlier statements are applied`,
        ),
      otherCurrency: (count: number) =>
        plural(
          count,
          "An amount was recorded in another currency than the label’s",
          `${count} amounts were recorded in another currency than the label’s`,
        ) + `: nothing is converted. Write to us at ${contactAddress}.`,
      issuedPeriodsOverlap: `Two issued periods overlap: nothing more can be issued until this is resolved. Write to us at ${contactAddress}.`,
      noReport: (span: string) => `No report covers ${span} yet: issuing now sends statements with nothing earned for it.`,
      missingReport: (distributor: string, span: string) => `${distributor} has not sent its report for ${span}.`,
      other: (count: number) => plural(count, "1 other problem stops the calculation", `${count} other problems stop the calculation`),
    },
    issueLeftOut: (count: number, amounts: string) =>
      plural(
        count,
        `1 line is left out as not a sale (${amounts}): check it before issuing.`,
        `${count} lines are left out as not sales (${amounts}): check them before issuing.`,
      ),
    issueOverridden: (count: number) =>
      plural(
        count,
        "1 line no longer follows your choice: a recording code ties it elsewhere.",
        `${count} lines no longer follow your choice: a recording code ties them elsewhere.`,
      ),
    channels: {
      streaming: "Streaming",
      download: "Download",
      physical: "Physical",
      sync: "Sync",
      other: "Other",
    },
    territories: {
      export: "Abroad",
    },
  },
  notDesigned: {
    title: "Screen not designed yet",
    body: "We design it together, after “To review” and “Statements”.",
  },
  crashed: {
    title: "This screen could not be shown",
    body: "Nothing was lost: what was saved still is. Reload the screen, or go back home. If it happens again, write to",
    reload: "Reload",
    home: "Home",
  },
  welcome: {
    title: "Welcome to Tallyhand",
    hint: "Create your label’s workspace, or join the one of another computer.",
  },
  updates: {
    readyTitle: (version: string) => `Tallyhand ${version} is ready`,
    readyBody: "Restart to update. What you saved stays as it is; finish anything you are typing first.",
    whatChanges: "What changes",
    moveToApplications: "First move Tallyhand to the Applications folder, open it from there, then restart.",
    restartFailed: "The update could not be installed. Nothing changed; you can try again.",
    restart: "Restart",
    restarting: "Restarting…",
    later: "Later",
    section: "Updates",
    preview: "In the app, Tallyhand checks for its updates here.",
    version: (version: string) => `Tallyhand ${version}`,
    ready: (version: string) => `Tallyhand ${version} is ready. Restart to update.`,
    checking: "Checking…",
    downloading: (version: string) => `Downloading Tallyhand ${version}…`,
    upToDate: (when: string) => `Up to date, checked ${when}`,
    failed: "Could not check right now. Tallyhand will try again later.",
    idle: "Not checked yet",
    restartToUpdate: "Restart to update",
    check: "Check for updates",
    automatic: "Check automatically",
    automaticHint: (host: string) =>
      `When off, Tallyhand no longer contacts ${host} by itself on this computer. The button above still checks when you click it.`,
    automaticOn: "Automatic update checks on",
    automaticOff: "Automatic update checks off",
    sectionHint:
      "Tallyhand looks for a new version a minute after it opens, then every six hours, downloads it without interrupting anything, and installs it only when you click Restart. The request sends nothing about your label.",
  },
};
