// The words of what the format-teaching page lets a whole file say when it does not say it
// itself: its currency, whichever it is, and the country and type of all its sales. Spread into
// the English half of the dictionary.

export const enFileWide = {
  fileWide: {
    otherCurrencies: "Other currencies",
    alwaysNamed: (code: string, name: string) => `Always ${code} · ${name}`,
    currencySearch: "Find another currency",
    currencySearchHint: "By its name or code: rupee, INR, real…",
    currencyNoneFound: "No currency has that name or code.",
    territory: "The country of all these sales",
    territoryHint: "The file has no country column: this country holds for every line, and for the next reports of the same shape.",
    territoryNone: "Not given: they count as sales in your own country",
    otherCountries: "Other countries",
    saleType: "The type of all these sales",
    saleTypeHint: "The file has no type-of-sale column: this type holds for every line, and for the next reports of the same shape.",
    saleTypeNone: "Worked out from the store",
    saleTypes: {
      "streaming/subscription": "Subscription streaming",
      "streaming/ad_supported": "Free streaming, paid by advertising",
      "streaming/ugc": "User content (videos, social networks)",
      "streaming/other": "Streaming",
      "download/download": "Download",
      "physical/physical": "Physical sales",
      "sync/other": "Sync",
      "other/other": "Other",
    },
  },
};
