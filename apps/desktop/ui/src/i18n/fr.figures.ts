// The French words of the figures' parts: how a statement's royalty line is reached, what issued
// statements made payable, and amounts in other currencies. Spread into the French half of the
// dictionary.

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("fr-FR").format(count);
const nb = "\u00a0";
const q = (text: string) => `«${nb}${text}${nb}»`;
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);

export const frFigures = {
  figures: {
    workings: "Comment se calculent les redevances",
    detailTotal: "Total du détail des redevances",
    profitShares: "Partage des bénéfices",
    paidTo: (names: string) => `Payé sur ces redevances à ${names}`,
    paidOut: "Payé sur ces redevances à d’autres ayants droit",
    earlier: "Rectifications de relevés précédents",
    earned: "Redevances de la période",
    rounding: (printed: string, exact: string, difference: string) =>
      `Chaque ligne du détail est arrondie au centime à l’affichage, si bien que les lignes font ${printed} pour un total exact de ${exact}, soit un écart d’arrondi de ${difference}.`,
    potTitle: (name: string) => `Partage des bénéfices · ${name}`,
    potReceipts: "Recettes du partage",
    potCosts: "Frais déduits avant le partage",
    potDeficit: "Déficit des périodes précédentes",
    potNet: "Bénéfice à partager",
    potShare: (share: string) => `Votre part (${share})`,
    potUnknown: (name: string) =>
      `Le détail du partage ${q(name)} ne se recalcule plus tel qu’il a été émis (un rapport ou un frais a changé depuis)${nb}: le PDF émis le donne.`,
    rates: "Taux de change",
    madePayable: "Rendu payable par les relevés émis",
    madePayableShort: "Rendu payable",
    periodPayable: (amount: string) => `Rendu payable par les relevés émis${nb}: ${amount}`,
    issueDue: (date: string, amount: string) => `Émission du ${date}${nb}: ${amount}`,
    correctionDue: (date: string, amount: string) => `Rectification du ${date}${nb}: ${amount}`,
    accounts: (count: number) => plural(count, "1 compte", `${n(count)} comptes`),
    receivedIn: (currency: string, amount: string) => `Reçu en ${currency}${nb}: ${amount}`,
    partsRounding: (printed: string, total: string) =>
      `Chaque montant ci-dessus est arrondi au centime${nb}: ces lignes font ${printed}, alors que le total, arrondi une seule fois sur les montants exacts, est de ${total}.`,
    converted: (currency: string, amount: string, rates: string, into: string) =>
      `Reçu en ${currency}${nb}: ${amount} au taux ${rates}, soit ${into}`,
    convertedAtRates: (currency: string, amount: string, rates: string, into: string) =>
      `Reçu en ${currency}${nb}: ${amount} aux taux saisis pour chaque mois (${rates}), soit ${into}`,
    unconverted: (currency: string, amount: string) =>
      `Reçu en ${currency} pour des mois sans taux saisi, non additionné${nb}: ${amount}`,
    ofWhich: (amount: string, into: string) => `dont ${amount} convertis (${into})`,
    noRate: (amount: string) => `${amount} sans taux saisi, hors total`,
    // L’ouverture et la clôture du résumé, dans les mots du relevé.
    broughtForward: "Restait à récupérer au début de la période",
    booked: "Avances et frais récupérables de la période",
    remaining: "Reste à récupérer en fin de période",
    bookings: "Avances et frais de la période",
    bookingKinds: { opening_unrecouped: "Solde repris", advance: "Avance", cost: "Frais" } as Record<string, string>,
    recoupableOf: (share: string, amount: string) => `récupérable à ${share} sur ${amount}`,
    potCostItem: (what: string, month: string) => `${what} · ${month}`,
  },
};
