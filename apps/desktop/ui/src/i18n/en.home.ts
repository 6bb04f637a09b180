// The English words of the home page, the inbox of suggestions and the requests, typed from the
// French ones.

import type { Shape } from "./dictionary";
import type { frHome, frHomeLive, frHomeSaid } from "./fr.home";

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("en-US").format(count);
const q = (text: string) => `“${text}”`;
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);
const s = (count: number) => (count === 1 ? "" : "s");

export const enHome: Shape<typeof frHome> = {
  home: {
    openStatements: "Open statements",
    reviewAll: (count: number) => (count === 0 ? "All reviewed" : `Review (${n(count)})`),
    morning: "Good morning",
    afternoon: "Good afternoon",
    evening: "Good evening",
    intro: "Here is what needs you.",
    statReview: "To review",
    payableTile: (count: number) =>
      count === 0 ? "Payable to no account" : plural(count, "Payable to 1 account", `Payable to ${n(count)} accounts`),
    checks: "Checks before issuing",
    aiAsksAgain: (addresses: string) => `The AI now reads emails too, so it stays off for ${addresses} until you switch it on again.`,
    forYou: "For you today",
    forYouHint: "What Tallyhand found in your mailboxes. Nothing is saved without your say-so.",
    showAll: "Show all",
    nothing: "Nothing to review",
    nothingHint: "Tallyhand tells you as soon as a document arrives.",
    review: "Review",
    colWhat: "Suggestion",
    colKind: "Kind",
    colReceived: "Received",
    all: "All",
    kinds: { contract: "Contracts", report: "Reports", invoice: "Invoices", key_date: "Key dates", request: "Requests", document: "Unreadable" },
    thisMonth: "This month",
    reportsFiled: (count: number) => (count === 0 ? "No report filed" : plural(count, "1 report filed", `${n(count)} reports filed`)),
    moneyIn: (amount: string) => `Money in: ${amount}`,
    foreignTotals: (count: number) => plural(count, "+ 1 total in another currency", `+ ${n(count)} totals in other currencies`),
    receivedAt: (amount: string, rates: string[]) =>
      rates.length === 1 ? `including ${amount} at ${rates[0]}` : `including ${amount} at the rates entered for each month (${rates.join(", ")})`,
    receivedNoRate: (amount: string) => `${amount} with no rate entered, not added`,
    noRate: "no rate entered",
    closeToRecoup: "Artists recouped or close to it",
    nobodyClose: "Nobody recoups this month",
    justRecouped: "recouped this period",
    recoupsIn: (months: number) => (months <= 1 ? "recoups within a month" : `recoups in ${months} months`),
    requestsWaiting: (count: number, days: number | null) =>
      count === 0
        ? "Nobody is waiting on you"
        : `${n(count)} request${s(count)} waiting` + (days === null ? "" : `, the oldest for ${days} day${s(days)}`),
    keyDatesSoon: (count: number, overdue: number) =>
      overdue > 0
        ? `${n(count)} key date${s(count)} within 60 days, ${overdue} overdue`
        : count === 0
          ? "No key date within 60 days"
          : plural(count, "1 key date within 60 days", `${n(count)} key dates within 60 days`),
    nextDue: (months: number, month: string) =>
      months <= 0
        ? `Statements due this month (${month})`
        : months === 1
          ? `Statements due next month (${month})`
          : `Statements due in ${months} months (${month})`,
    nextDueUnset: "Next statements date to set in Settings",
    comingUp: "Coming up",
    noDates: "No deadline found in your contracts.",
    mailboxesHint: "Read without ever changing anything. Only the statements you send leave from them.",
    daysLeft: (days: number) => (days === 0 ? "Today" : days > 0 ? `In ${days} day${s(days)}` : `${-days} day${s(-days)} overdue`),
    keyDateKinds: { option_deadline: "Option", term_end: "End of contract", custom: "Key date" },
    markDone: "Done",
    feedbackTitle: "One question, now that the statements are out",
    feedbackTitleIssued: "One question, now that the statements are issued",
    feedbackHint: `How would you feel if you could no longer use Tallyhand? Your answer is kept in your label’s workspace, on all its computers. ${q("Send")} passes us your answer, your words, the label’s name, the period, the version of Tallyhand and the language.`,
    feedbackAnswers: { very: "Very disappointed", somewhat: "Somewhat disappointed", not: "Not disappointed" },
    feedbackThanks: "Thank you. A word more, if you like:",
    feedbackWords: "What you would miss most…",
    feedbackSend: "Send to Tallyhand",
    feedbackSending: "Sending…",
    feedbackKeep: "Keep it to myself",
    feedbackSent: "Sent. Thank you.",
    feedbackFailed: "It did not go through. Your answer is kept here; try again later.",
  },
  onboarding: {
    title: "Onboarding",
    hint: "What is left before your first statements. We do it with you.",
    hintAfterIssue: "What is left to set up so that Tallyhand does all the work. We do it with you.",
    done: (done: number, total: number) => `${done} of ${total}`,
    mailbox: "Mailbox connected",
    contracts: (found: number, reviewed: number) =>
      found === 0 ? "Contracts found in the mailbox" : `Contracts found: ${reviewed} of ${found} reviewed`,
    distributors: (count: number) =>
      count === 0 ? "No distributor set up" : plural(count, "1 distributor set up", `${n(count)} distributors set up`),
    balances: "Balances and past statements loaded",
    reconciliation: "Last period rebuilt and compared",
    nextDue: (month: string) => `Next statements due ${month}`,
    nextDueUnset: "Next statements date to set",
    country: (country: string) => `Label’s country: ${country}`,
    countryUnset: "Label’s country to choose",
  },
  inbox: {
    title: "To review",
    count: (count: number) => plural(count, "1 suggestion", `${n(count)} suggestions`),
    empty: "Nothing to review",
    emptyHint: "Tallyhand tells you as soon as a document arrives.",
    evidence: "The passage it read",
    evidenceFor: (field: string) => `The passage it read · ${field}`,
    proposed: "Suggested values",
    accept: "Accept",
    dismiss: "Dismiss",
    rule: "Tallyhand suggests, you decide. Nothing is saved without your approval.",
    page: (page: number) => `Page ${page}`,
    from: "From",
    receivedIn: "Received in",
    subject: "Subject",
    attachment: "Attachment",
    mailText: "Read in",
    mailTextOpen: "the email’s text",
    kinds: { contract: "Contract", report: "Report", invoice: "Invoice", key_date: "Key date", request: "Request", document: "Unreadable" },
  },
  requests: {
    title: "Requests",
    checkPortal: "Fetch the portal’s questions",
    intro:
      "The emails where someone is waiting on the label, as the AI read them, and the questions left on the artist portal. File a request once handled; dismiss it if it is not one.",
    empty: "Nobody is waiting on you",
    emptyHint:
      "With the AI on, Tallyhand reads every email it keeps and lists here the ones that ask for something. Questions from the artist portal land here too.",
    waiting: (days: number) => (days <= 0 ? "Received today" : days === 1 ? "Waiting for 1 day" : `Waiting for ${days} days`),
    due: (date: string) => `By ${date}`,
    quote: (text: string) => q(text),
    about: "About",
    review: "See the email",
    notARequest: "Not a request",
    handled: "Handled",
    portalChecked: (count: number) => (count === 0 ? "No new question." : plural(count, "1 question received.", `${n(count)} questions received.`)),
    checkFailed: "The portal’s questions could not be fetched. Nothing is lost: try again later.",
  },
};

export const enHomeLive: Shape<typeof frHomeLive> = {
  review: {
    statusFiled: "Filed",
    statusDismissed: "Dismissed",
    filter: "Filter",
    sort: "Sort",
    show: "Show",
    newest: "Newest first",
    oldest: "Oldest first",
    open: "To review",
    filed: "Filed",
    dismissed: "Dismissed",
    search: "Search",
    nothing: "Nothing here.",
    reopen: "Move back to To review",
    dismissInstead: "Dismiss instead",
    fileInstead: "File it instead",
    keptNote: "Changing your mind does not undo what was done: an imported report or a saved contract stays.",
    fileOnly: "Just file it",
    reopened: "Back in To review.",
    detailReport: "Recognized from the file’s shape, without the AI. Importing it adds its lines to the calculation.",
    detailContract: "Read by the AI. Fill in the contract to use its rate and advance, or just file it.",
    detailCost: "Read by the AI. Add it as a cost recouped from an artist, or just file it.",
    detailKeyDate:
      "Read by the AI in the contract. Once added to your key dates, it shows on the home page 60 days before, then at 30 and 7 days.",
    detailRequest: "Read by the AI in the email. File the request once handled, or dismiss it if it is not one.",
    detailFile: "Read by the AI. File it with the label’s documents, or dismiss it.",
    detailReportRead: "Read by the AI as a distributor’s report. Importing it adds its lines to the calculation.",
    detailReportRefused:
      "Recognized from the file’s shape, without the AI, but it cannot be imported. Some amounts of this report, or their total, are larger than Tallyhand can count exactly (90,071,992,547,409.91): nothing will be imported. File it with the label’s documents, or dismiss it.",
    sameSubject: (subject: string) => `Subject: ${subject}`,
    detailUnread: {
      encrypted: "A document came that Tallyhand could not read: it is protected by a password. Open it from its email, then file it or dismiss it.",
      unreadable: "A document came that Tallyhand could not read: its text cannot be read. Open it from its email, then file it or dismiss it.",
      blank: "A document came in which Tallyhand found no text (a blank page, or a scan it could not read). Open it from its email, then file it or dismiss it.",
    },
  },
  accept: {
    import: "Import the report",
    contract: "Fill in the contract",
    cost: "Add the cost",
    file: "File it",
    key_date: "Add to key dates",
  },
  importFailed: {
    report_not_recognised: "Tallyhand does not recognize this report’s columns yet.",
    report_total_differs: "The report’s lines do not add up to its total: nothing was imported.",
    report_same_file: "This file is already imported.",
    report_same_period: "This distributor already sent a report for these months.",
    report_needs_month: "This distributor’s reports do not say their sale month: give it before importing.",
    report_several_tables: "This file holds several tables: check which one Tallyhand imports before saving.",
    report_total_rows: "This report has total or subtotal rows nothing tells apart from sales: nothing was imported.",
    report_track_totals: "This report has rows that name a track but read as totals: nothing was imported.",
    report_lines_after_total: "This report has rows that name a track after its total: nothing was imported.",
    report_needs_check: "This report has rows under its total that Tallyhand leaves out: check them on the import screen before importing.",
    report_formats_disagree: "Two formats you taught read this report differently: forget the one taught wrong under Reports, then import again.",
    report_amounts_too_large: "Some amounts of this report, or their total, are larger than Tallyhand can count exactly (90,071,992,547,409.91): nothing was imported.",
    other: "The report could not be imported.",
  },
  keyDateFailed: "The key date could not be added. Try again.",
  readOnlyTitle: "Read-only access.",
  readOnlyNotice: "You see the whole label and can change nothing. An owner or an admin can change this computer’s role in their settings.",
};

export const enHomeSaid: Shape<typeof frHomeSaid> = {
  keyDateDone: "Key date marked done.",
  accepted: "Filed. Find it again with Filter → Filed.",
  dismissed: "Suggestion dismissed.",
  reportImported: (file: string) => `Report imported: ${file}`,
  keyDateAdded: "Added to key dates.",
};
