// The mail providers the connection form knows: their mail domains, IMAP hosts and app-password
// guides; the Microsoft addresses that need the sign-in instead of a password; how the form
// fills the host in as the address is typed; and the details sent to connect_mailbox.

import { appleMailDomains, googleMailDomains } from "../../settings";

export type AppPasswordKey = "gmail" | "icloud" | "yahoo";

export interface Provider {
  name: string;
  domains: readonly string[];
  imapHost: string;
  appPassword: AppPasswordKey | null;
  helpPage: string | null;
}

export const providers: readonly Provider[] = [
  { name: "Gmail", domains: googleMailDomains, imapHost: "imap.gmail.com", appPassword: "gmail", helpPage: "https://myaccount.google.com/apppasswords" },
  { name: "iCloud", domains: appleMailDomains, imapHost: "imap.mail.me.com", appPassword: "icloud", helpPage: "https://account.apple.com/account/manage" },
  { name: "Yahoo", domains: ["yahoo.com", "yahoo.fr", "ymail.com"], imapHost: "imap.mail.yahoo.com", appPassword: "yahoo", helpPage: "https://login.yahoo.com/myaccount/security/" },
  { name: "Orange", domains: ["orange.fr", "wanadoo.fr"], imapHost: "imap.orange.fr", appPassword: null, helpPage: null },
  { name: "Free", domains: ["free.fr"], imapHost: "imap.free.fr", appPassword: null, helpPage: null },
  { name: "SFR", domains: ["sfr.fr", "neuf.fr"], imapHost: "imap.sfr.fr", appPassword: null, helpPage: null },
  { name: "La Poste", domains: ["laposte.net"], imapHost: "imap.laposte.net", appPassword: null, helpPage: null },
];

// The example address and host of the placeholders and help texts (the reserved example domain),
// and the address the preview's Microsoft sign-in answers.
export const exampleAddress = "contact@example.com";
export const exampleHost = "imap.example.com";
export const exampleOwnDomainAddress = "contact@label-example.com";
export const sampleMicrosoftAddress = "label@example.com";
export const googleImapHost = "imap.gmail.com";

const microsoftDomains: readonly string[] = [
  "outlook.com", "outlook.fr", "hotmail.com", "hotmail.fr", "live.com", "live.fr", "msn.com", "windowslive.com",
];
const microsoftHostDomains: readonly string[] = ["office365.com", "outlook.com", "office.com"];

export interface MailboxDetails {
  address: string;
  host: string;
  password: string;
}

export const emptyDetails: MailboxDetails = { address: "", host: "", password: "" };

// The part after the first at sign of the trimmed, lower-cased address; "" without one.
export function domainOf(address: string): string {
  const lowered = address.trim().toLowerCase();
  const at = lowered.indexOf("@");
  return at < 0 ? "" : lowered.slice(at + 1);
}

export function providerOf(address: string): Provider | null {
  const domain = domainOf(address);
  if (domain === "") return null;
  return providers.find((provider) => provider.domains.includes(domain)) ?? null;
}

export function isMicrosoft(details: MailboxDetails): boolean {
  if (microsoftDomains.includes(domainOf(details.address))) return true;
  const host = details.host.trim().toLowerCase();
  return microsoftHostDomains.some((domain) => host === domain || host.endsWith(`.${domain}`));
}

export interface FormState {
  details: MailboxDetails;
  // Whether the host shown was filled in by the form (and for which provider).
  filledFor: string | null;
}

// A new address: a known provider fills the host in while the host is empty or was filled by
// the form; an unknown one empties a host the form had filled; a host typed by hand stays.
export function withAddress(state: FormState, address: string): FormState {
  const provider = providerOf(address);
  const details = { ...state.details, address };
  if (provider && (state.details.host === "" || state.filledFor !== null)) {
    return { details: { ...details, host: provider.imapHost }, filledFor: provider.name };
  }
  if (!provider && state.filledFor !== null) return { details: { ...details, host: "" }, filledFor: null };
  return { details, filledFor: state.filledFor };
}

// Typing in the host field: the host is the label's own from now on.
export function withHost(state: FormState, host: string): FormState {
  return { details: { ...state.details, host }, filledFor: null };
}

// What connect_mailbox is sent: the address and host trimmed; the password without any blank
// when the provider issues app passwords (shown in groups), else exactly as typed.
export function normalised(details: MailboxDetails): MailboxDetails {
  const provider = providerOf(details.address);
  return {
    address: details.address.trim(),
    host: details.host.trim(),
    password: provider?.appPassword ? details.password.replace(/\s+/g, "") : details.password,
  };
}

// Connect is offered once the trimmed address and host and the (untrimmed) password are there.
export function canConnect(details: MailboxDetails): boolean {
  return details.address.trim() !== "" && details.host.trim() !== "" && details.password !== "";
}
