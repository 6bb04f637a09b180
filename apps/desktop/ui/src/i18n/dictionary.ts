// The wording dictionary: a French and an English half with exactly the same tree of keys. The
// English half is typed from the French one, so a key missing or added on either side fails the
// build.

import { en } from "./en";
import { fr } from "./fr";
import type { Language } from "./language";

// The shape of a half: every text leaf a string, every text function the same parameters
// returning a string.
export type Shape<T> = T extends (...args: infer A) => string
  ? (...args: A) => string
  : T extends string
    ? string
    : { readonly [K in keyof T]: Shape<T[K]> };

export type Dictionary = Shape<typeof fr>;

export const dictionary: { readonly fr: Dictionary; readonly en: Dictionary } = { fr, en };

export function wording(language: Language): Dictionary {
  return dictionary[language];
}
