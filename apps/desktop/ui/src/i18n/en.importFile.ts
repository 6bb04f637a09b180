// The English words of what the import page says of a file as soon as it is chosen, typed from
// the French ones.

import type { Shape } from "./dictionary";
import type { frImportFile } from "./fr.importFile";

export const enImportFile: Shape<typeof frImportFile> = {
  importFile: {
    notTableTitle: "This file is not a table",
    notTableText: (file: string) =>
      `${file} has no rows and columns to read: it is not a distributor’s report. A report is a table (CSV, TSV, XLSX, XLS, or a ZIP holding one), as the distributor sends it.`,
    noMoneyTitle: "This file holds no money",
    noMoneyText: (file: string) =>
      `${file} is a table, but none of its columns gives an amount: it counts plays or sales without saying what they earned, so nothing in it can go on a statement. Ask the distributor for its report of earnings.`,
    sameFile: (report: string, period: string) =>
      `This file is already imported: it is ${report} (${period}). Tallyhand does not import it a second time.`,
    sameFileAction: "See the reports",
  },
};
