// The page's language, chosen once when the page starts from the system's preferred languages.

export type Language = "fr" | "en";
export type Locale = "fr-FR" | "en-US";

// "fr" when the first preferred language (the single one when the list is empty) starts with
// "fr", else "en"; no preference at all reads as English.
export function chooseLanguage(languages: readonly string[] | undefined, single: string | undefined): Language {
  const list = languages && languages.length > 0 ? languages : single ? [single] : [];
  const first = (list[0] ?? "en").toLowerCase();
  return first.startsWith("fr") ? "fr" : "en";
}

let chosen: Language | undefined;

// The language of this page load.
export function pageLanguage(): Language {
  if (chosen === undefined) {
    const nav = typeof navigator === "undefined" ? undefined : navigator;
    chosen = chooseLanguage(nav?.languages, nav?.language);
  }
  return chosen;
}

export function localeOf(language: Language): Locale {
  return language === "fr" ? "fr-FR" : "en-US";
}
