// Les mots de ce que la page d’apprentissage d’un format fait dire à tout un fichier quand il ne
// le dit pas lui-même : sa devise, quelle qu’elle soit, le pays et le type de toutes ses ventes.
// Répandus dans la moitié française du dictionnaire.

const nb = "\u00a0";

export const frFileWide = {
  fileWide: {
    otherCurrencies: "Autres devises",
    alwaysNamed: (code: string, name: string) => `Toujours ${code} · ${name}`,
    currencySearch: "Chercher une autre devise",
    currencySearchHint: `Par son nom ou son code${nb}: roupie, INR, real…`,
    currencyNoneFound: "Aucune devise ne porte ce nom ou ce code.",
    territory: "Le pays de toutes ces ventes",
    territoryHint: `Le fichier n’a pas de colonne du pays${nb}: ce pays vaut pour chaque ligne, et pour les prochains rapports de même forme.`,
    territoryNone: `Non indiqué${nb}: elles comptent comme des ventes dans votre pays`,
    otherCountries: "Autres pays",
    saleType: "Le type de toutes ces ventes",
    saleTypeHint: `Le fichier n’a pas de colonne du type de vente${nb}: ce type vaut pour chaque ligne, et pour les prochains rapports de même forme.`,
    saleTypeNone: "Déduit de la plateforme",
    saleTypes: {
      "streaming/subscription": "Écoute par abonnement",
      "streaming/ad_supported": "Écoute gratuite, financée par la publicité",
      "streaming/ugc": "Contenus d’utilisateurs (vidéos, réseaux sociaux)",
      "streaming/other": "Écoute",
      "download/download": "Téléchargement",
      "physical/physical": "Ventes physiques",
      "sync/other": "Synchronisation",
      "other/other": "Autre",
    },
  },
};
