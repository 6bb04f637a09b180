// Makes the page's language and its half of the dictionary available to every component.

import { createContext, useContext, useEffect, type ReactNode } from "react";
import { wording, type Dictionary } from "./dictionary";
import { pageLanguage, type Language } from "./language";

export interface I18n {
  locale: Language;
  t: Dictionary;
}

const I18nContext = createContext<I18n | null>(null);

export function I18nProvider({ children }: { children: ReactNode }) {
  const locale = pageLanguage();
  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);
  return <I18nContext.Provider value={{ locale, t: wording(locale) }}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18n {
  const value = useContext(I18nContext);
  if (value === null) throw new Error("useI18n outside I18nProvider");
  return value;
}
