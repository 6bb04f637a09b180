// The English words of the lines page for a long list, typed from the French ones.

import type { Shape } from "./dictionary";
import type { frLineTies } from "./fr.lineTies";

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("en-US").format(count);
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);

export const enLineTies: Shape<typeof frLineTies> = {
  lineTies: {
    search: "Search a group: title, artist, album, code or distributor",
    shown: (shown: number, total: number) => `${shown} of ${total}`,
    noGroup: "No group matches.",
    selectShown: (count: number) => plural(count, "Select the group shown", `Select the ${n(count)} groups shown`),
    tieSelected: "Tie them to a track…",
    tieHint: (lines: number, groups: number) =>
      `${plural(lines, "The line", `The ${n(lines)} lines`)} of these ${groups} groups go to the track you pick.`,
    rememberAll: "Remember for their distributors’ next reports",
    leaveOutConfirm: (lines: number, groups: number) =>
      `Leave out ${plural(lines, "1 line", `${n(lines)} lines`)} of ${groups} groups as not sales? They will count in no statement. The choice holds for these reports only and can be forgotten under “Your choices”.`,
    leaveOutConfirmAction: "Leave them out",
    albumFirst: (release: string) => `First: the tracks your reports sell on “${release}”.`,
    albumFirstNoName: "First: the tracks your reports sell on this album.",
  },
};
