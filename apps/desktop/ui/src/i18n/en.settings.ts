// The English words of the settings pages and of the open-source licences page, typed from the
// French ones.

import { publisherLine } from "../settings";
import type { Shape } from "./dictionary";
import type { frSettingsLive, frSettingsPages, frSettingsSaid, frSettingsTexts } from "./fr.settings";

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("en-US").format(count);
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);

export const enSettingsTexts: Shape<typeof frSettingsTexts> = {
  sectionsNav: "Settings sections",
  workspace: "Label",
  mailboxes: "Connected mailboxes",
  ai: "AI reading",
  devices: "Computers",
  history: "Change history",
  backups: "Backups",
  name: "Name",
  language: "Language",
  countryHint: "Sales in this country count as “domestic” in the contracts, the rest as export. Statements print its name.",
  currencyLocked: (currency: string) =>
    `Set for good: Tallyhand already holds contracts, costs, exchange rates or statements in ${currency}. Reports don’t count.`,
  lengthOptionNext: (option: string, period: string) => `${option} (next: ${period})`,
  lengthConfirm: (months: number, period: string | null) =>
    `From now on, statements cover ${({ 1: "a month", 3: "a quarter", 6: "six months", 12: "a year" })[months] ?? `${months} months`}.` +
    (period ? ` Your current period becomes ${period}.` : "") +
    " Statements already issued do not change.",
  lengthShorter: "This first period is shorter: it meets the calendar.",
  lengthChange: "Change",
  nextDue: "Next statements due in",
  nextDueHint: "The month your next statements must go out: onboarding is paced to it.",
  periodEnds: (date: string) => `Your current period ends on ${date}.`,
  save: "Save",
  notifications: "Notifications on this computer",
  notificationsHint:
    "A key date coming up, someone waiting on you, a report that arrived, an artist who recouped, next month’s statements. Nothing comes from our servers: this computer sends them to itself.",
  notificationsBlocked: "The desktop blocks Tallyhand’s notifications. Allow them in the system’s notification settings.",
  settingProblems: {
    currency_locked: "The currency can no longer change: Tallyhand already holds contracts, costs, exchange rates or statements.",
    bad_currency: "Tallyhand does not offer this currency yet.",
    bad_period_length: "A period lasts a month, a quarter, six months or a year.",
    update_required: "This label uses a newer version of Tallyhand: update this computer to change this setting.",
    other: "The setting could not be changed.",
  },
  aiHint:
    "The text of administrative documents and of emails (the subject and what the sender wrote; not newsletters, notifications or music submissions) is sent to the AI, with IBANs, card and social security numbers masked. It suggests, you decide.",
  historyHint: "Everything done in the label, by which computer and when, as the signed log keeps it. Nothing is erased.",
  historyEmpty: "Nothing has been changed yet.",
  historyMore: "Show more",
  acts: {
    "contract.add": "Contract saved",
    "contract.amend": "Contract amended (new version)",
    "contract.approve": "Contract approved",
    "contract.advance": "Advance added",
    "cost.add": "Cost saved",
    "report.import": "Report imported",
    "report.remove": "Report removed",
    "report.lock": "Report locked",
    "mapping.add": "Report format taught",
    "mapping.approve": "Report format approved",
    "mapping.forget": "Report format forgotten",
    "statements.issue": "Statements issued",
    "history.import": "Past statements imported",
    "reconciliation.record": "Reconciliation done",
    "label.country": "Label’s country chosen",
    "label.name": "Label’s name set",
    "label.currency": "Label’s currency chosen",
    "statements.period_length": "Statement period changed",
    "fx.rate": "Exchange rate set",
    "statements.next_due": "Next statements date set",
    "statements.freeze": "Period locked",
    "suggestion.decide": "Suggestion decided",
    "key_date.accept": "Key date added",
    "key_date.done": "Key date done",
    "catalogue.add_tracks": "Tracks added to the catalog",
    "lines.match": "Report lines tied to a track",
    "lines.album": "Album lines tied to their tracks",
    "lines.leave_out": "Report lines left out (not sales)",
    "lines.forget": "Matching choice forgotten",
    "lines.reopen": "Lines given back to match",
    "corrections.open": "Correction started",
    "corrections.update": "Correction changed",
    "corrections.discard": "Correction discarded",
    "corrections.issue": "Corrected statements issued",
    "corrections.freeze": "Correction locked",
    "track.remove": "Track removed",
    "rows.put": "Record changed",
    "member.name": "Computer named",
    "rows.delete": "Record deleted",
  },
  backupsHint: "An encrypted copy of the label, in this computer’s Documents folder. It only opens with your recovery kit.",
  lastBackup: (date: string) => `Last backup ${date}`,
  noBackup: "No backup yet",
  backUpNow: "Back up now",
  kit: "Recovery kit",
  kitHint: "Twenty-four words, shown once when the label was created. Without them, a backup cannot be opened.",
  export: "Export everything",
  exportHint:
    "Every table as CSV, every statement as PDF/A, every report and document as it arrived, the signed history. Your data is yours, with or without Tallyhand.",
  exportDo: "Export to a folder",
  exported: (folder: string) => `Everything is exported to ${folder}.`,
  exportFailed: "The export could not be written. Nothing changed in the label; check that the folder can be written to, then try again.",
};

export const enSettingsLive: Shape<typeof frSettingsLive> = {
  aiTitle: "Tallyhand’s AI",
  aiOn: "On. Claude, provided by Tallyhand: documents and emails go from this computer straight to Claude, never through Tallyhand’s servers.",
  aiOff:
    "Off. No mailbox lets the AI read, so nothing is sent to it. Switch on “AI” for a connected mailbox, and Tallyhand’s AI reads its contracts, invoices and emails.",
  aiNotHere:
    "Off on this computer. A mailbox lets the AI read, but this computer cannot sign in to it, so nothing is sent from here. Connect that mailbox on this computer for the AI to read it from here.",
  aiStarting: "Switching on…",
  aiKeyUnreachable: "The service that gives Tallyhand’s AI its key is not answering. Nothing is sent to the AI meanwhile; try again in a moment.",
  aiNoKey: "Tallyhand’s service has no AI key for this label yet. Nothing is sent to the AI meanwhile; try again later.",
  aiWaitingForKey: "They are waiting for Tallyhand’s AI key: they are read as soon as it comes.",
  aiUnreachableShort: "Tallyhand’s AI is not answering right now. It switches on by itself as soon as it does.",
  aiNotInChain:
    "This computer restored a backup and is not in the label’s list of computers yet. Invite it from a computer that still is (Settings, Computers), or write to us if none remains.",
  aiRetry: "Try again",
  aiRetrying: "Trying again…",
  aiRetried: (line: string) => `Tried again, without success: ${line}`,
  aiSwitchedOn: "Tallyhand’s AI is on.",
  aiUsage: (percent: string) => `${percent}% of this month’s AI used`,
  aiWaiting: (count: number) => plural(count, "1 document is waiting for the AI.", `${n(count)} documents are waiting for the AI.`),
  aiRead: (count: number) => plural(count, "1 document read by the AI.", `${n(count)} documents read by the AI.`),
  aiResets: "Resets on the 1st of each month.",
  aiFailed: (count: number, reason: string) => `The AI could not read ${plural(count, "1 document", `${n(count)} documents`)}: ${reason}`,
  aiWhy: {
    bad_key: "Claude refused Tallyhand’s key.",
    rate_limited: "too many requests at once; it tries again by itself.",
    timeout: "Claude did not answer in time; it tries again by itself.",
    unavailable: "Claude could not be reached; it tries again by itself.",
    over_budget: "this month’s AI is used up; it resumes on the 1st.",
    no_consent: "the AI is not switched on for that mailbox.",
    refused: "Claude declined to read them.",
    bad_answer: "Claude’s answer could not be used.",
    truncated: "the documents were too long.",
    other: "an unexpected error.",
  },
  thisComputer: "This computer",
  device: (id: string) => `Computer ${id}`,
  backingUp: "Backing up… This can take a minute.",
  backingUpShort: "Backing up…",
  backupsIn: (folder: string) => `Backups are in ${folder}`,
  showInFinder: "Show in the file manager",
  backedUpIn: (folder: string) => `Backup saved in ${folder}`,
  backupFailed: "The backup could not be written.",
  diagnosticsTitle: "Diagnostics",
  diagnosticsNote:
    "For support: the app's version, the system, how many artists, contracts, statements and other items there are, the latest error codes and the crash log. Never a name, a title, an amount or an email. Nothing is sent: the text is copied, and you choose where to paste it.",
  diagnosticsCopy: "Copy diagnostics",
  diagnosticsCopied: "Diagnostics copied.",
  diagnosticsFailed: "The diagnostics could not be copied.",
};

export const enSettingsSaid: Shape<typeof frSettingsSaid> = {
  settingSaved: "Setting saved.",
  notificationsOn: "Notifications on for this computer.",
  notificationsOff: "Notifications off for this computer.",
  backedUp: "Backup saved.",
};

export const enSettingsPages: Shape<typeof frSettingsPages> = {
  about: {
    section: "About",
    publisher: "Publisher",
    publisherHint: publisherLine.en,
    privacy: "Privacy policy",
    terms: "Terms of use",
    support: "Help",
    contact: "Contact us",
    licenses: "Open-source licenses",
    licensesHint: "The open-source software Tallyhand contains, with its licenses.",
  },
  licenses: {
    title: "Open-source licenses",
    back: "Settings",
    intro:
      "Tallyhand is built with open-source software. Here is each piece, its version, its license and the license's text, as shipped with the app.",
    filter: "Filter by name or license",
    count: (shown: number, total: number) => (shown === total ? `${total} components` : `${shown} of ${total} components`),
    loading: "Loading…",
    unavailable: "The list of licenses could not be read.",
    none: "No component matches.",
    show: "Show license",
    hide: "Hide",
  },
};
