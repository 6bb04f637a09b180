// Les mots d’une longue liste montrée page par page : où en est la page, et les pages d’avant et
// d’après.

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("fr-FR").format(count);

export const frPager = {
  pager: {
    label: "Pages de la liste",
    range: (first: number, last: number, total: number) => `${n(first)} à ${n(last)} sur ${n(total)}`,
    previous: "Précédents",
    next: "Suivants",
  },
};
