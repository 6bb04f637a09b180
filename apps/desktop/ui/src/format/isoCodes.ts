// Every currency in circulation (ISO 4217, without funds, metals and test codes) and every
// country (ISO 3166-1 alpha-2), for the choices that must offer any of them. Their names come
// from the browser's own tables in the page's language.

import { localeOf, type Language } from "../i18n/language";

export const isoCurrencies: readonly string[] = (
  "AED AFN ALL AMD ANG AOA ARS AUD AWG AZN BAM BBD BDT BGN BHD BIF BMD BND BOB BRL BSD BTN BWP BYN BZD " +
  "CAD CDF CHF CLP CNY COP CRC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB EUR FJD FKP GBP GEL GHS GIP GMD " +
  "GNF GTQ GYD HKD HNL HTG HUF IDR ILS INR IQD IRR ISK JMD JOD JPY KES KGS KHR KMF KPW KRW KWD KYD KZT " +
  "LAK LBP LKR LRD LSL LYD MAD MDL MGA MKD MMK MNT MOP MRU MUR MVR MWK MXN MYR MZN NAD NGN NIO NOK NPR " +
  "NZD OMR PAB PEN PGK PHP PKR PLN PYG QAR RON RSD RUB RWF SAR SBD SCR SDG SEK SGD SHP SLE SOS SRD SSP " +
  "STN SVC SYP SZL THB TJS TMT TND TOP TRY TTD TWD TZS UAH UGX USD UYU UZS VED VES VND VUV WST XAF XCD " +
  "XCG XOF XPF YER ZAR ZMW ZWG ZWL"
).split(" ");

export const isoCountries: readonly string[] = (
  "AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV " +
  "BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES " +
  "ET FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE " +
  "IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY " +
  "MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU " +
  "NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM " +
  "SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM US UY UZ VA VC VE " +
  "VG VI VN VU WF WS YE YT ZA ZM ZW"
).split(" ");

function displayName(language: Language, type: "currency" | "region", code: string): string | null {
  try {
    const name = new Intl.DisplayNames([localeOf(language)], { type, fallback: "none" }).of(code);
    return name ? `${name.charAt(0).toLocaleUpperCase(localeOf(language))}${name.slice(1)}` : null;
  } catch {
    return null;
  }
}

// The currency's name in the language ("Roupie indienne", "Indian rupee"); the code when the
// browser knows no name for it.
export function isoCurrencyName(language: Language, code: string): string {
  return displayName(language, "currency", code) ?? code;
}

// The country's name in the language; the code when the browser knows no name for it.
export function isoCountryName(language: Language, code: string): string {
  return displayName(language, "region", code) ?? code;
}

// Lower case without accents, for a search that finds "réal" by typing "real".
export function folded(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}
