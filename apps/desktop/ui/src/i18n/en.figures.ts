// The English words of the figures' parts: how a statement's royalty line is reached, what issued
// statements made payable, and amounts in other currencies. Spread into the English half of the
// dictionary.

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("en-US").format(count);
const q = (text: string) => `“${text}”`;
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);

export const enFigures = {
  figures: {
    workings: "How the royalties add up",
    detailTotal: "Total of the royalty detail",
    profitShares: "Profit shares",
    paidTo: (names: string) => `Paid out of these royalties to ${names}`,
    paidOut: "Paid out of these royalties to other rights holders",
    earlier: "Corrections of earlier statements",
    earned: "Royalties for the period",
    rounding: (printed: string, exact: string, difference: string) =>
      `Each detail row is shown rounded to the cent, so the rows come to ${printed} against an exact total of ${exact}, a rounding difference of ${difference}.`,
    potTitle: (name: string) => `Profit split · ${name}`,
    potReceipts: "Receipts of the split",
    potCosts: "Costs taken off before sharing",
    potDeficit: "Deficit of earlier periods",
    potNet: "Profit to share",
    potShare: (share: string) => `Your share (${share})`,
    potUnknown: (name: string) =>
      `The split ${q(name)} no longer recomputes as it was issued (a report or a cost changed since): the issued PDF gives its parts.`,
    rates: "Exchange rates",
    madePayable: "Made payable by the statements issued",
    madePayableShort: "Made payable",
    periodPayable: (amount: string) => `Made payable by the statements issued: ${amount}`,
    issueDue: (date: string, amount: string) => `Issued on ${date}: ${amount}`,
    correctionDue: (date: string, amount: string) => `Correction of ${date}: ${amount}`,
    accounts: (count: number) => plural(count, "1 account", `${n(count)} accounts`),
    receivedIn: (currency: string, amount: string) => `Received in ${currency}: ${amount}`,
    partsRounding: (printed: string, total: string) =>
      `Each amount above is rounded to the cent: these lines make ${printed}, while the total, rounded once from the exact amounts, is ${total}.`,
    converted: (currency: string, amount: string, rates: string, into: string) =>
      `Received in ${currency}: ${amount} at ${rates}, making ${into}`,
    convertedAtRates: (currency: string, amount: string, rates: string, into: string) =>
      `Received in ${currency}: ${amount} at the rates entered for each month (${rates}), making ${into}`,
    unconverted: (currency: string, amount: string) =>
      `Received in ${currency} in months without a rate entered, not summed: ${amount}`,
    ofWhich: (amount: string, into: string) => `of which ${amount} converted (${into})`,
    noRate: (amount: string) => `${amount} without a rate entered, not in the total`,
    // The summary's opening and closing, in the statement document's words.
    broughtForward: "Still to recoup at the start of the period",
    booked: "Advances and recoupable costs this period",
    remaining: "Still to recoup at the end of the period",
    bookings: "Advances and costs this period",
    bookingKinds: { opening_unrecouped: "Balance brought in", advance: "Advance", cost: "Cost" } as Record<string, string>,
    recoupableOf: (share: string, amount: string) => `${share} of ${amount} recoupable`,
    potCostItem: (what: string, month: string) => `${what} · ${month}`,
  },
};
