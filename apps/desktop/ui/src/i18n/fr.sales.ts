// The French words that keep every real sale: a track added to the catalogue from the lines that
// name it, a report that arrives after its period was issued, and a choice of the mapping page
// that takes a role from another column. Spread into the French half of the dictionary.

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("fr-FR").format(count);
const nb = "\u00a0";
const q = (text: string) => `«${nb}${text}${nb}»`;
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);

export const frSales = {
  sales: {
    addTrack: "L’ajouter au catalogue…",
    addTrackHint: `Le titre, l’artiste et la version viennent de la ligne du rapport${nb}: corrigez-les si besoin. La version (remix, edit…) fait partie du titre.`,
    title: "Titre",
    artist: "Artiste",
    isrc: "ISRC",
    isrcOptional: "ISRC (facultatif)",
    noIsrc: `Aucun${nb}: la ligne n’en porte pas`,
    addAndTie: (count: number, title: string) =>
      plural(count, `Ajouter ${q(title)} et y rattacher la ligne`, `Ajouter ${q(title)} et y rattacher les ${n(count)} lignes`),
    titleNeeded: "Donnez un titre au morceau.",
    addedTied: (count: number, title: string) =>
      plural(count, `${q(title)} ajouté au catalogue, 1 ligne rattachée.`, `${q(title)} ajouté au catalogue, ${n(count)} lignes rattachées.`),
    added: (title: string) => `${q(title)} ajouté au catalogue.`,
    late: "Période déjà émise",
    lateNote: `Ces lignes datent d’une période déjà émise, d’un rapport arrivé ensuite${nb}: rattachez-les, puis rectifiez la période pour qu’elles figurent sur un relevé.`,
    catalogueAdd: "Ajouter un titre…",
    catalogueAddTitle: "Un titre à ajouter au catalogue",
    catalogueAddHint: `Pour un morceau qu’un rapport nomme sans code d’enregistrement (ISRC), ou qui n’a pas encore de rapport. S’il a un ISRC, les lignes qui le portent s’y rattachent d’elles-mêmes.`,
    catalogueAddSave: "Ajouter au catalogue",
    lateReport: (period: string) =>
      `Ce rapport porte sur ${period}, une période déjà émise. Une fois importé, il compte comme un changement de cette période${nb}: aucun relevé émis ne le prend en compte, ses lignes sont à rattacher, puis la période à rectifier. Tant qu’aucun relevé ne l’utilise, vous pouvez le retirer.`,
    beforeFirstReport: (first: string) =>
      `Ce rapport est daté d’avant votre première période (${first})${nb}: une fois importé, ses lignes ne figurent sur aucun relevé, et aucune rectification ne peut les y prendre.`,
    lateReports: "Arrivés après l’émission",
    lateReportsHint: `Ces rapports portent sur la période mais sont arrivés après son émission${nb}: aucun relevé émis ne les compte. Rectifiez la période pour les y prendre.`,
    lateRow: "Arrivé après l’émission",
    roleMoved: (column: string, role: string, to: string) =>
      `La colonne ${q(column)} n’est plus «${nb}${role}${nb}»${nb}: ce rôle suit le type de vente, sur ${q(to)}.`,
    roleDropped: (column: string, role: string) => `La colonne ${q(column)} n’est plus «${nb}${role}${nb}».`,
    roleUndo: "Annuler ce changement",
  },
};
