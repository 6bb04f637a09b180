// Shared formats: numbers, money, rates, dates, months, countries and currencies in either
// language. Money amounts are integer cents; rate values are hundredths of a percent (1,250 is
// 12.5 %). Dates written "YYYY-MM-DD" and months "YYYY-MM" are read and shown in UTC so that they
// never move by a day.

import { localeOf, type Language } from "../i18n/language";

export interface Country {
  code: string;
  fr: string;
  en: string;
}

// The countries offered wherever the label picks one, in this order.
export const countries: readonly Country[] = [
  { code: "FR", fr: "France", en: "France" },
  { code: "US", fr: "États-Unis", en: "United States" },
  { code: "GB", fr: "Royaume-Uni", en: "United Kingdom" },
  { code: "CA", fr: "Canada", en: "Canada" },
  { code: "BE", fr: "Belgique", en: "Belgium" },
  { code: "CH", fr: "Suisse", en: "Switzerland" },
  { code: "DE", fr: "Allemagne", en: "Germany" },
  { code: "NL", fr: "Pays-Bas", en: "Netherlands" },
  { code: "ES", fr: "Espagne", en: "Spain" },
  { code: "IT", fr: "Italie", en: "Italy" },
  { code: "PT", fr: "Portugal", en: "Portugal" },
  { code: "IE", fr: "Irlande", en: "Ireland" },
  { code: "SE", fr: "Suède", en: "Sweden" },
  { code: "NO", fr: "Norvège", en: "Norway" },
  { code: "DK", fr: "Danemark", en: "Denmark" },
  { code: "FI", fr: "Finlande", en: "Finland" },
  { code: "AT", fr: "Autriche", en: "Austria" },
  { code: "PL", fr: "Pologne", en: "Poland" },
  { code: "AU", fr: "Australie", en: "Australia" },
  { code: "NZ", fr: "Nouvelle-Zélande", en: "New Zealand" },
  { code: "JP", fr: "Japon", en: "Japan" },
  { code: "KR", fr: "Corée du Sud", en: "South Korea" },
  { code: "BR", fr: "Brésil", en: "Brazil" },
  { code: "MX", fr: "Mexique", en: "Mexico" },
  { code: "AR", fr: "Argentine", en: "Argentina" },
  { code: "ZA", fr: "Afrique du Sud", en: "South Africa" },
  { code: "NG", fr: "Nigeria", en: "Nigeria" },
  { code: "MA", fr: "Maroc", en: "Morocco" },
  { code: "SN", fr: "Sénégal", en: "Senegal" },
  { code: "CI", fr: "Côte d’Ivoire", en: "Ivory Coast" },
  { code: "LU", fr: "Luxembourg", en: "Luxembourg" },
];

// The currencies offered, in this order.
export const currencies: readonly string[] = [
  "EUR", "USD", "GBP", "CAD", "AUD", "NZD", "CHF", "SEK", "NOK", "DKK", "PLN", "BRL", "MXN", "ARS", "ZAR", "NGN", "MAD",
];

const usualCurrencies: Record<string, string> = {
  FR: "EUR", BE: "EUR", DE: "EUR", NL: "EUR", ES: "EUR", IT: "EUR", PT: "EUR", IE: "EUR", FI: "EUR", AT: "EUR",
  LU: "EUR", US: "USD", GB: "GBP", CA: "CAD", CH: "CHF", SE: "SEK", NO: "NOK", DK: "DKK", PL: "PLN", AU: "AUD",
  NZ: "NZD", BR: "BRL", MX: "MXN", AR: "ARS", ZA: "ZAR", NG: "NGN", MA: "MAD",
};

// The usual currency of a country; the empty text for countries that have none here.
export function usualCurrency(country: string): string {
  return usualCurrencies[country] ?? "";
}

// Cents as an exact decimal text ("-1234.05"): dividing by 100 in floating point loses the last
// cent of the largest amounts the core counts exactly (9,007,199,254,740,991 cents).
export function centsDecimal(cents: number | bigint): string {
  if (typeof cents === "number" && !Number.isSafeInteger(cents)) return String(cents / 100);
  const value = BigInt(cents);
  const negative = value < 0n;
  const size = negative ? -value : value;
  return `${negative ? "-" : ""}${size / 100n}.${String(size % 100n).padStart(2, "0")}`;
}

export function money(language: Language, cents: number, currency: string): string {
  const exact = centsDecimal(cents) as Intl.StringNumericLiteral;
  try {
    return new Intl.NumberFormat(localeOf(language), { style: "currency", currency }).format(exact);
  } catch {
    return `${new Intl.NumberFormat(localeOf(language), { maximumFractionDigits: 2 }).format(exact)} ${currency}`;
  }
}

// A negative amount as text with the minus sign (U+2212) for the leading hyphen, as the documents
// write a difference.
export function minusSign(text: string): string {
  return text.startsWith("-") ? `\u2212${text.slice(1)}` : text;
}

export function percent(language: Language, value: number): string {
  return new Intl.NumberFormat(localeOf(language), { style: "percent", maximumFractionDigits: 2 }).format(value / 10000);
}

export function number(language: Language, value: number): string {
  return new Intl.NumberFormat(localeOf(language)).format(value);
}

const decimalPattern = /^(-?)(\d+)(?:\.(\d+))?$/;

// A number through the number format; a decimal written as text keeps its fraction digits.
export function decimalText(language: Language, value: number | string): string {
  if (typeof value === "number") return number(language, value);
  const match = decimalPattern.exec(value);
  if (!match) return value;
  const whole = new Intl.NumberFormat(localeOf(language), { maximumFractionDigits: 0 }).format(BigInt(match[2]));
  const fraction = match[3] === undefined ? "" : (language === "fr" ? "," : ".") + match[3];
  return `${match[1]}${whole}${fraction}`;
}

function asDate(value: string | number | Date): { date: Date; utc: boolean } {
  if (typeof value === "string" && /^\d{4}-\d{2}-\d{2}$/.test(value)) {
    return { date: new Date(`${value}T00:00:00Z`), utc: true };
  }
  return { date: value instanceof Date ? value : new Date(value), utc: false };
}

function monthDate(month: string): Date {
  return new Date(`${month.slice(0, 7)}-01T00:00:00Z`);
}

export function dateTime(language: Language, time: number | Date): string {
  return new Intl.DateTimeFormat(localeOf(language), { dateStyle: "medium", timeStyle: "short" }).format(
    time instanceof Date ? time : new Date(time),
  );
}

function dayMonthYear(language: Language, value: string | number | Date, month: "short" | "long"): string {
  const { date, utc } = asDate(value);
  return new Intl.DateTimeFormat(localeOf(language), {
    day: "numeric",
    month,
    year: "numeric",
    ...(utc ? { timeZone: "UTC" } : {}),
  }).format(date);
}

export function date(language: Language, value: string | number | Date): string {
  return dayMonthYear(language, value, "short");
}

export function longDate(language: Language, value: string | number | Date): string {
  return dayMonthYear(language, value, "long");
}

function monthFormat(language: Language, month: string, options: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(localeOf(language), { ...options, timeZone: "UTC" }).format(monthDate(month));
}

export function shortMonth(language: Language, month: string): string {
  return monthFormat(language, month, { month: "short", year: "numeric" });
}

export function longMonth(language: Language, month: string): string {
  return monthFormat(language, month, { month: "long", year: "numeric" });
}

export function monthName(language: Language, month: string): string {
  return monthFormat(language, month, { month: "long" });
}

// One month as its long month; two of the same year as the join of their names and the year;
// otherwise the join of the two long months.
export function periodSpan(
  language: Language,
  span: { from: string; to: string },
  join: (a: string, b: string) => string,
): string {
  if (span.from === span.to) return longMonth(language, span.from);
  if (span.from.slice(0, 4) === span.to.slice(0, 4)) {
    return `${join(monthName(language, span.from), monthName(language, span.to))} ${span.from.slice(0, 4)}`;
  }
  return join(longMonth(language, span.from), longMonth(language, span.to));
}

export function currencySymbol(language: Language, currency: string): string {
  try {
    const parts = new Intl.NumberFormat(localeOf(language), { style: "currency", currency }).formatToParts(0);
    return parts.find((part) => part.type === "currency")?.value ?? currency;
  } catch {
    return currency;
  }
}

export function currencyName(language: Language, currency: string): string {
  try {
    const name = new Intl.DisplayNames([localeOf(language)], { type: "currency", fallback: "none" }).of(currency);
    if (!name) return currency;
    return `${name.charAt(0).toLocaleUpperCase(localeOf(language))}${name.slice(1)} (${currency})`;
  } catch {
    return currency;
  }
}

export function countryName(language: Language, code: string): string {
  const country = countries.find((entry) => entry.code === code);
  return country ? country[language] : code;
}

const frenchAux = new Set(["US", "NL"]);
const frenchAu = new Set(["GB", "CA", "PT", "DK", "JP", "BR", "MX", "NG", "MA", "SN", "LU"]);
const englishThe = new Set(["US", "GB", "NL"]);

// "aux Pays-Bas", "au Canada", "en France"; "in the Netherlands", "in France".
export function countryPhrase(language: Language, code: string): string {
  const name = countryName(language, code);
  if (language === "fr") {
    const preposition = frenchAux.has(code) ? "aux" : frenchAu.has(code) ? "au" : "en";
    return `${preposition} ${name}`;
  }
  return englishThe.has(code) ? `in the ${name}` : `in ${name}`;
}

// A code cut into groups of four characters, to be read aloud.
export function groupsOfFour(text: string): string {
  return (text.match(/.{1,4}/gsu) ?? []).join(" ");
}

function centsParts(cents: number): { units: string; rest: number } {
  const whole = Math.max(0, Math.trunc(cents));
  if (!Number.isSafeInteger(whole)) return { units: String(Math.floor(whole / 100)), rest: 0 };
  const exact = BigInt(whole);
  return { units: String(exact / 100n), rest: Number(exact % 100n) };
}

// 1,250 cents read "12,5" in French, 1,205 read "12,05", 1,200 read "12".
export function centsShort(language: Language, cents: number): string {
  const { units, rest } = centsParts(cents);
  if (rest === 0) return String(units);
  const digits = String(rest).padStart(2, "0").replace(/0$/, "");
  return `${units}${language === "fr" ? "," : "."}${digits}`;
}

export function centsFull(language: Language, cents: number): string {
  const { units, rest } = centsParts(cents);
  if (rest === 0) return String(units);
  return `${units}${language === "fr" ? "," : "."}${String(rest).padStart(2, "0")}`;
}

// The region of the system's preferred language, when it is one of the countries above.
export function systemCountry(preferred?: string): string {
  const tag = preferred ?? (typeof navigator === "undefined" ? "" : navigator.languages?.[0] ?? navigator.language ?? "");
  if (!tag) return "";
  try {
    const region = new Intl.Locale(tag).maximize().region ?? "";
    return countries.some((country) => country.code === region) ? region : "";
  } catch {
    return "";
  }
}

// Today as the local calendar date "YYYY-MM-DD".
export function today(now: Date = new Date()): string {
  const pad = (value: number, width: number) => String(value).padStart(width, "0");
  return `${pad(now.getFullYear(), 4)}-${pad(now.getMonth() + 1, 2)}-${pad(now.getDate(), 2)}`;
}

// The local date of a time as "YYYY-MM-DD".
export function localDate(time: number): string {
  return today(new Date(time));
}

// The UTC date of a time in seconds as "YYYY-MM-DD".
export function utcDateOfSeconds(seconds: number): string {
  return new Date(seconds * 1000).toISOString().slice(0, 10);
}
