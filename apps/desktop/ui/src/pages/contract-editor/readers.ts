// The figures the label types into the contract form, read as text into whole hundredths:
// basis points for a percentage (1800 is 18 %), cents for money. Nothing here goes through a
// floating-point number: "1500.57" must be 150057 cents, never 150056.99…

const blanks = /[ \u00a0\u202f]/gu;

// A typed percentage or amount in hundredths, or null when it is not one: every space,
// no-break space and narrow no-break space removed, the first comma made a point, then digits
// with at most two decimals. An empty text reads as 0.
export function readHundredths(typed: string): number | null {
  const normalised = typed.replace(blanks, "").replace(",", ".");
  if (normalised === "") return 0;
  const match = /^(\d+)(?:\.(\d{1,2}))?$/u.exec(normalised);
  if (match === null) return null;
  const whole = match[1].replace(/^0+(?=\d)/u, "");
  // Beyond 15 digits an integer is no longer exact in the page's numbers.
  if (whole.length > 13) return null;
  const decimals = (match[2] ?? "").padEnd(2, "0");
  return Number(whole) * 100 + Number(decimals);
}

export const readPercent = readHundredths;
export const readMoney = readHundredths;

// A rate that a contract may hold: readable, above zero and at most 100 %.
export function readRatePercent(typed: string): number | null {
  const value = readPercent(typed);
  return value === null || value === 0 || value > 10000 ? null : value;
}

// A threshold counted in units: spaces, commas and points removed, then a whole number above
// zero, given back as its digits ("100 000" gives "100000").
export function readUnitThreshold(typed: string): string | null {
  const digits = typed.replace(/[ \u00a0\u202f,.]/gu, "");
  if (!/^\d+$/u.test(digits)) return null;
  const trimmed = digits.replace(/^0+/u, "");
  return trimmed === "" ? null : trimmed;
}

export interface PayeeRow {
  name: string;
  share: string;
}

// Whether payee rows can be sent: every name given, every share readable and above zero, and
// the shares adding up to exactly 100 %.
export function sharesAreWhole(rows: readonly PayeeRow[]): boolean {
  let total = 0;
  for (const row of rows) {
    if (row.name.trim() === "") return false;
    const share = readPercent(row.share);
    if (share === null || share === 0) return false;
    total += share;
  }
  return total === 10000;
}
