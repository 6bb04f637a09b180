// Les mots de la page des lignes à rattacher pour une longue liste : chercher un groupe, en
// choisir plusieurs, les rattacher ensemble à un titre ou les écarter après confirmation, et
// les titres d’un album proposés en tête.

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("fr-FR").format(count);
const nb = "\u00a0";
const q = (text: string) => `«${nb}${text}${nb}»`;
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);

export const frLineTies = {
  lineTies: {
    search: `Chercher un groupe${nb}: titre, artiste, album, code ou distributeur`,
    shown: (shown: number, total: number) => `${shown} sur ${total}`,
    noGroup: "Aucun groupe ne correspond.",
    selectShown: (count: number) => plural(count, "Choisir le groupe affiché", `Choisir les ${n(count)} groupes affichés`),
    tieSelected: "Les rattacher à un titre…",
    tieHint: (lines: number, groups: number) =>
      `${plural(lines, "La ligne", `Les ${n(lines)} lignes`)} de ces ${groups} groupes ${plural(lines, "ira", "iront")} au titre choisi.`,
    rememberAll: "Retenir pour les prochains rapports de leurs distributeurs",
    leaveOutConfirm: (lines: number, groups: number) =>
      `Écarter ${plural(lines, "1 ligne", `${n(lines)} lignes`)} de ${groups} groupes comme n’étant pas des ventes${nb}? Elles ne compteront dans aucun relevé. Le choix vaut pour ces rapports seulement et peut être oublié dans ${q("Vos choix")}.`,
    leaveOutConfirmAction: "Les écarter",
    albumFirst: (release: string) => `En tête${nb}: les titres que vos rapports vendent sur ${q(release)}.`,
    albumFirstNoName: `En tête${nb}: les titres que vos rapports vendent sur cet album.`,
  },
};
