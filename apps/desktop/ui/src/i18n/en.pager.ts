// The English words of a long list shown a page at a time, typed from the French ones.

import type { Shape } from "./dictionary";
import type { frPager } from "./fr.pager";

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("en-US").format(count);

export const enPager: Shape<typeof frPager> = {
  pager: {
    label: "List pages",
    range: (first: number, last: number, total: number) => `${n(first)} to ${n(last)} of ${n(total)}`,
    previous: "Previous",
    next: "Next",
  },
};
