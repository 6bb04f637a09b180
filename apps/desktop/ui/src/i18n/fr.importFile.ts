// Les mots de ce que la page d’import dit d’un fichier dès qu’il est choisi : un fichier déjà
// importé, un fichier qui n’est pas un tableau, un tableau sans argent.

const nb = "\u00a0";

export const frImportFile = {
  importFile: {
    notTableTitle: "Ce fichier n’est pas un tableau",
    notTableText: (file: string) =>
      `${file} ne contient ni lignes ni colonnes à lire${nb}: ce n’est pas un rapport de distributeur. Un rapport est un tableau (CSV, TSV, XLSX, XLS, ou un ZIP qui en contient), tel que le distributeur l’envoie.`,
    noMoneyTitle: "Ce fichier n’indique aucun montant",
    noMoneyText: (file: string) =>
      `${file} est bien un tableau, mais aucune de ses colonnes ne donne d’argent${nb}: il compte des écoutes ou des ventes sans dire ce qu’elles ont rapporté, et rien ne peut en aller sur un relevé. Demandez au distributeur le rapport de ses revenus.`,
    sameFile: (report: string, period: string) =>
      `Ce fichier est déjà importé${nb}: c’est ${report} (${period}). Tallyhand ne l’importe pas une deuxième fois.`,
    sameFileAction: "Voir les rapports",
  },
};
