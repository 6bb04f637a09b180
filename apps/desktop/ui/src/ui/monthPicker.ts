// The month picker's two parts and how a value from outside changes them.

export interface MonthParts {
  month: string;
  year: string;
}

const monthValue = /^(\d{4})-(0[1-9]|1[0-2])$/;

export function partsOf(value: string): MonthParts {
  const match = monthValue.exec(value);
  return match ? { year: match[1], month: match[2] } : { year: "", month: "" };
}

// A month value sets both parts; the empty text clears them only when both were chosen; any
// other text changes nothing.
export function partsAfterValue(current: MonthParts, value: string): MonthParts {
  if (monthValue.test(value)) return partsOf(value);
  if (value === "" && current.month !== "" && current.year !== "") return { month: "", year: "" };
  return current;
}

export function valueOf(parts: MonthParts): string {
  return parts.month !== "" && parts.year !== "" ? `${parts.year}-${parts.month}` : "";
}

// The years offered: the range given (by default 30 years back to 3 ahead), plus a chosen year
// outside it, in increasing order.
export function yearsOffered(range: [number, number] | undefined, chosen: string, now: Date = new Date()): number[] {
  const [from, to] = range ?? [now.getFullYear() - 30, now.getFullYear() + 3];
  const years: number[] = [];
  for (let year = from; year <= to; year += 1) years.push(year);
  const picked = Number(chosen);
  if (chosen !== "" && !years.includes(picked)) years.push(picked);
  return years.sort((a, b) => a - b);
}
