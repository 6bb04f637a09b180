// Les mots de ce que la page d’import dit d’un fichier dès qu’il est choisi : un fichier déjà
// importé, un fichier qui n’est pas un tableau.

const nb = "\u00a0";

export const frImportFile = {
  importFile: {
    notTableTitle: "Ce fichier n’est pas un tableau",
    notTableText: (file: string) =>
      `${file} ne contient ni lignes ni colonnes à lire${nb}: ce n’est pas un rapport de distributeur. Un rapport est un tableau (CSV, TSV, XLSX, XLS, ou un ZIP qui en contient), tel que le distributeur l’envoie.`,
    sameFile: (report: string, period: string) =>
      `Ce fichier est déjà importé${nb}: c’est ${report} (${period}). Tallyhand ne l’importe pas une deuxième fois.`,
    sameFileAction: "Voir les rapports",
  },
};
