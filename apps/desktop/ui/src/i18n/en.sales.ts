// The English words that keep every real sale: a track added to the catalog from the lines that
// name it, a report that arrives after its period was issued, and a choice of the mapping page
// that takes a role from another column. Spread into the English half of the dictionary.

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("en-US").format(count);
const q = (text: string) => `“${text}”`;
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);

export const enSales = {
  sales: {
    addTrack: "Add it to the catalog…",
    addTrackHint: "The title, artist and version come from the report’s line: change them if need be. The version (remix, edit…) is part of the title.",
    title: "Title",
    artist: "Artist",
    isrc: "ISRC",
    isrcOptional: "ISRC (optional)",
    noIsrc: "None: the line carries none",
    addAndTie: (count: number, title: string) =>
      plural(count, `Add ${q(title)} and tie the line to it`, `Add ${q(title)} and tie the ${n(count)} lines to it`),
    titleNeeded: "Give the track a title.",
    addedTied: (count: number, title: string) =>
      plural(count, `${q(title)} added to the catalog, 1 line tied.`, `${q(title)} added to the catalog, ${n(count)} lines tied.`),
    added: (title: string) => `${q(title)} added to the catalog.`,
    late: "Period already issued",
    lateNote: "These lines are dated in a period already issued, from a report that arrived afterwards: tie them, then correct the period so that they are on a statement.",
    catalogueAdd: "Add a track…",
    catalogueAddTitle: "A track to add to the catalog",
    catalogueAddHint: "For a track a report names without a recording code (ISRC), or one with no report yet. If it has an ISRC, the lines that carry it tie to it by themselves.",
    catalogueAddSave: "Add to the catalog",
    lateReport: (period: string) =>
      `This report is for ${period}, a period already issued. Once imported it counts as a change to that period: no issued statement takes it in, its lines are to tie, then the period to correct. As long as no statement uses it, you can remove it.`,
    beforeFirstReport: (first: string) =>
      `This report is dated before your first period (${first}): once imported, its lines are on no statement, and no correction can take them in.`,
    lateReports: "Arrived after issuing",
    lateReportsHint: "These reports are for the period but arrived after it was issued: no issued statement counts them. Correct the period to take them in.",
    lateRow: "Arrived after issuing",
    roleMoved: (column: string, role: string, to: string) =>
      `The column ${q(column)} is no longer “${role}”: that role follows the type of sale, to ${q(to)}.`,
    roleDropped: (column: string, role: string) => `The column ${q(column)} is no longer “${role}”.`,
    roleUndo: "Undo this change",
  },
};
