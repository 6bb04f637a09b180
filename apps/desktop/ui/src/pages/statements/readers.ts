// What the statements pages read from what the label types or from the core's answers: the
// exchange rate, the recipient's address, the sending server a mailbox most likely uses, and the
// period's label.

import { appleMailDomains, appleSmtpHost, googleMailDomains, googleSmtpHost } from "../../settings";
import { shortMonth } from "../../format/format";
import type { Dictionary } from "../../i18n/dictionary";
import type { Language } from "../../i18n/language";

// The typed rate as the decimal text sent to the core, or null when it is not a rate: every
// space, no-break space and narrow no-break space removed, the first comma made a point, then
// digits with at most six decimals and a value above 0. Read as text only: a rate never goes
// through a floating-point number.
export function readRate(typed: string): string | null {
  const normalised = typed.replace(/[ \u00a0\u202f]/gu, "").replace(",", ".");
  if (!/^\d+(\.\d{1,6})?$/u.test(normalised)) return null;
  if (!/[1-9]/u.test(normalised)) return null;
  return normalised;
}

// Whether the trimmed recipient reads as one mail address: characters that are neither blank nor
// "@", one "@", then such characters holding a point with one of them on each side.
export function isRecipient(text: string): boolean {
  const match = /^[^\s@]+@([^\s@]+)$/u.exec(text.trim());
  return match !== null && hasInnerPoint(match[1]);
}

function hasInnerPoint(domain: string): boolean {
  for (let i = 1; i < domain.length - 1; i += 1) {
    if (domain[i] === ".") return true;
  }
  return false;
}

// The sending server a mailbox address most likely uses: the provider's host for Google's and
// Apple's mail domains, else "smtp." and the domain; empty without a domain.
export function smtpHostGuess(address: string): string {
  const at = address.indexOf("@");
  const domain = at < 0 ? "" : address.slice(at + 1).toLowerCase();
  if (!domain) return "";
  if (googleMailDomains.includes(domain)) return googleSmtpHost;
  if (appleMailDomains.includes(domain)) return appleSmtpHost;
  return `smtp.${domain}`;
}

// The period as its short month, or its first and last short months joined by an arrow.
export function periodLabel(t: Dictionary, language: Language, period: { from: string; to: string }): string {
  const from = shortMonth(language, period.from);
  return period.from === period.to ? from : t.statements.period(from, shortMonth(language, period.to));
}
