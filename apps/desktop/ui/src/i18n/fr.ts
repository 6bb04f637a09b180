// The French half of the wording dictionary. French texts put a no-break space before ":" and
// "?" and inside « ».

import { contactAddress } from "../settings";

const nb = "\u00a0";
const q = (text: string) => `«${nb}${text}${nb}»`;
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);
const startsWithVowel = (text: string) => /^[aeiouyàâéèêîôû]/i.test(text);
const de = (month: string) => (startsWithVowel(month) ? `d’${month}` : `de ${month}`);

export const fr = {
  example: "Exemple",
  nav: {
    home: "Accueil",
    inbox: "À traiter",
    requests: "Demandes",
    statements: "Relevés",
    reports: "Rapports",
    contracts: "Contrats",
    catalogue: "Catalogue",
    archive: "Archive",
    settings: "Réglages",
  },
  mailbox: {
    up_to_date: "À jour",
    reading: "Lecture en cours",
    offline: "Hors ligne",
    refused: "Mot de passe refusé",
  },
  shell: {
    collapseSidebar: "Réduire le menu",
    expandSidebar: "Déplier le menu",
    goBack: "Page précédente",
    goForward: "Page suivante",
    by: "par",
    account: "Compte et réglages",
    toReviewNow: (count: number) =>
      count === 0 ? "Rien à traiter" : count === 1 ? "1 proposition à traiter" : `${count} propositions à traiter`,
    periodNow: (from: string, to: string) =>
      from === to ? `Période en cours${nb}: ${from}` : `Période en cours${nb}: ${from} → ${to}`,
    offline: "Boîte hors ligne",
    reading: "Lecture des boîtes",
    allUpToDate: "Boîtes à jour",
    updateRequired:
      `Ce label utilise une version plus récente de Tallyhand. Mettez cet ordinateur à jour pour faire des modifications${nb}: d’ici là, il affiche le label sans rien changer.`,
    updateNow: "Mettre à jour",
    search: "Rechercher",
    recent: "Recherches récentes",
    clearRecent: "Effacer",
    goTo: "Aller à",
    sidebar: "Menu",
    navigation: "Navigation",
    dropOverlay: "Import par glisser-déposer",
  },
  proposal: {
    importReport: (distributor: string) => `Importer le rapport ${distributor}`,
    fileDocument: (file: string) => `Classer ${q(file)}`,
    contractTerms: (file: string) => `Conditions lues dans ${q(file)}`,
    recoupableCost: (file: string) => `Facture ${q(file)}${nb}: coût récupérable${nb}?`,
    keyDate: (date: string, what: string) => `${date}${nb}: ${what}`,
    request: (sender: string) => `${sender} attend une réponse`,
    other: "Proposition",
  },
  empty: {
    statements: "Pas encore de période à calculer",
    statementsHint: "Il faut au moins un rapport de distributeur importé et un contrat classé.",
    reports: "Aucun rapport importé",
    reportsHint: `Déposez le premier fichier de votre distributeur${nb}: Tallyhand reconnaît ses colonnes.`,
    contracts: "Aucun contrat classé",
    contractsHint: "Ajoutez-en un à partir du contrat signé, ou acceptez-en un trouvé dans vos boîtes.",
    catalogue: "Le catalogue est vide",
    catalogueHint: `Importez un rapport${nb}: les titres qu’il mentionne apparaissent ici, prêts à être ajoutés.`,
    archive: "Aucune période émise",
    archiveHint: "Une période émise est conservée ici, inchangée.",
    nothing: "Rien pour l’instant",
  },
  said: {
    shownInFolder: "Ce type de fichier s’ouvre depuis son dossier, que Tallyhand vient d’afficher.",
  },
  monthPicker: {
    month: "Mois",
    year: "Année",
  },
  terms: {
    channel: {
      streaming: "Streaming",
      download: "Téléchargements",
      physical: "Ventes physiques",
      sync: "Synchronisation",
      other: "Autres ventes",
    },
    inSentence: {
      streaming: "le streaming",
      download: "les téléchargements",
      physical: "les ventes physiques",
      sync: "la synchronisation",
      other: "les autres ventes",
    },
    usage: {
      subscription: "Écoutes payantes",
      ad_supported: "Écoutes gratuites",
      ugc: "Contenus des utilisateurs",
      download: "Téléchargements",
      physical: "Ventes physiques",
      other: "Autres ventes",
    },
    sales: "Ventes",
    everySale: "toutes les ventes",
    or: " ou ",
    abroad: (scope: string) => `${scope} à l’étranger`,
    home: (scope: string, country: string) => `${scope} ${country}`,
    rateLine: (scope: string, rate: string) => `${scope}${nb}: ${rate}`,
    stepUnits: (rate: string, channels: string, threshold: string) =>
      `${rate} sur ${channels} au-delà de ${threshold} unités`,
    stepNet: (rate: string, channels: string, threshold: string) =>
      `${rate} sur ${channels} au-delà de ${threshold} de recettes nettes`,
    reductionLine: (label: string, rate: string, scope: string, dates: string) =>
      `${label}${nb}: ${rate} du taux${scope ? `, ${scope}` : ""}${dates ? `, ${dates}` : ""}`,
    datesBoth: (from: string, to: string) => `${de(from)} à ${to}`,
    datesFrom: (month: string) => `à partir ${de(month)}`,
    datesTo: (month: string) => `jusqu’en ${month}`,
    someTracks: (count: number) => plural(count, "1 titre", `${count} titres`),
  },
  correct: {
    terms: {
      rate: (before: string, after: string) => `Taux principal${nb}: ${before} → ${after}`,
      share: (before: string, after: string) => `Part des bénéfices${nb}: ${before} → ${after}`,
      rateAdded: (line: string) => `Nouveau taux${nb}: ${line}`,
      rateRemoved: (line: string) => `Taux retiré${nb}: ${line}`,
      rateChanged: (scope: string, before: string, after: string) => `${scope}${nb}: ${before} → ${after}`,
      stepAdded: (step: string) => `Palier ajouté${nb}: ${step}`,
      stepRemoved: (step: string) => `Palier retiré${nb}: ${step}`,
      stepChanged: (before: string, after: string) => `Palier${nb}: ${before} → ${after}`,
      reductionAdded: (line: string) => `Abattement ajouté${nb}: ${line}`,
      reductionRemoved: (line: string) => `Abattement retiré${nb}: ${line}`,
      reductionChanged: (before: string, after: string) => `Abattement${nb}: ${before} → ${after}`,
      minimum: (before: string, after: string) => `Paiement minimum${nb}: ${before} → ${after}`,
      tracks: (added: number, removed: number) =>
        [
          added === 0 ? "" : plural(added, "1 titre ajouté", `${added} titres ajoutés`),
          removed === 0 ? "" : plural(removed, "1 titre retiré", `${removed} titres retirés`),
        ]
          .filter((part) => part !== "")
          .join(", "),
      payees: "Les personnes payées ont changé",
    },
  },
  lines: {
    isrcCode: (code: string) => `ISRC ${code}`,
    untitledAlbum: "Album sans nom",
    noWords: "Une ligne sans code, sans titre et sans description",
  },
  settings: {
    periodSpan: (from: string, to: string) => `${from} à ${to}`,
  },
  reports: {
    importA: "Importer un rapport",
  },
  importer: {
    dropHere: "Déposez le fichier pour importer le rapport",
    failed: "Ce fichier n’a pas pu être lu. Vérifiez qu’il s’agit bien du rapport, puis réessayez.",
    totalMatches: "Le total du fichier correspond à la somme des lignes",
    totalNotStated: "Le fichier n’indique pas de total à comparer",
    totalSeveralCurrencies: "Le fichier mêle plusieurs devises",
    totalRowsLeftOut: (count: number) =>
      plural(count, "1 ligne de total est laissée de côté", `${count} lignes de total sont laissées de côté`),
    summaryRows: (rows: string) => `Lignes de récapitulatif hors des ventes${nb}: ${rows}`,
    summaryRow: (row: number, amount: string) => `ligne ${row} (${amount})`,
    uncertainNumbers: `Certains nombres peuvent se lire de deux façons${nb}: vérifiez les montants`,
    personal: (count: number) =>
      plural(count, "1 colonne de données personnelles n’est pas gardée", `${count} colonnes de données personnelles ne sont pas gardées`),
    otherTables: (count: number) =>
      plural(count, "Le fichier contient 1 autre tableau", `Le fichier contient ${count} autres tableaux`),
    fields: {
      sale_period: "Mois de vente",
      territory: "Pays",
      store: "Plateforme",
      sales_type: "Type de vente",
      track_title: "Titre",
      track_artist: "Artiste",
      release_title: "Album",
      release_artist: "Artiste de l’album",
      isrc: "ISRC",
      upc: "UPC",
      catalogue_number: "Référence catalogue",
      quantity: "Quantité",
      net: "Montant net",
      gross: "Montant brut",
      currency: "Devise",
      line_kind: "Nature de la ligne",
      description: "Description",
    },
  },
  live: {
    searchReview: "À traiter",
    searchContracts: "Contrats",
    searchTracks: "Titres",
    searchReports: "Rapports",
    searchDocuments: "Documents reçus",
    searchNothing: (text: string) => `Rien ne correspond à ${q(text)}.`,
    refused: "Mot de passe refusé",
    failed: `Cela n’a pas marché. Rien n’a changé${nb}; réessayez, et si cela se reproduit, écrivez-nous à ${contactAddress}.`,
    review: {
      statusFiled: "Classé",
      statusDismissed: "Écarté",
      detailReport: "Un rapport de distributeur reçu par mail, prêt à importer.",
      detailContract: "Des conditions de contrat lues dans une pièce jointe.",
      detailCost: "Une facture qui pourrait être un coût à récupérer sur un compte.",
      detailKeyDate: "Une échéance trouvée dans un document.",
      detailRequest: "Un message qui attend une réponse du label.",
      detailFile: "Un document reçu à classer.",
    },
    fieldIs: "Nature",
    fieldParties: "Parties",
    fieldDistributor: "Distributeur",
    fieldArtist: "Artiste",
    fieldRate: "Taux",
    fieldRateFor: (scope: string) => `Taux, ${scope}`,
    fieldAdvance: "Avance",
    fieldSigned: "Signé le",
    fieldVendor: "Fournisseur",
    fieldNumber: "Numéro",
    fieldDate: "Date",
    fieldTotal: "Total",
    fieldPurpose: "Objet",
    fieldAsked: "Demande",
    fieldDeadline: "Échéance",
    documentKinds: {
      contract: "Contrat",
      amendment: "Avenant",
      invoice: "Facture",
      distributor_report: "Rapport de distributeur",
      statement: "Relevé",
      other: "Autre document",
    },
    relayRefusal: {
      relay_busy: `Nos serveurs demandent d’attendre un peu. Rien n’est perdu${nb}: réessayez dans quelques minutes.`,
    },
  },
  work: {
    gate: {
      reports: (count: number) => plural(count, "1 rapport pour cette période", `${count} rapports pour cette période`),
      contracts: (count: number) =>
        count === 0 ? `Aucun contrat encore${nb}: ajoutez-en un par artiste` : plural(count, "1 contrat", `${count} contrats`),
      unmatched: (count: number) =>
        plural(count, "1 ligne de rapport à rattacher à un titre", `${count} lignes de rapport à rattacher à un titre`),
      laterUnmatched: (count: number) =>
        plural(
          count,
          "1 ligne d’une période suivante à rattacher à un titre",
          `${count} lignes de périodes suivantes à rattacher à un titre`,
        ),
      albumSplit: (count: number) =>
        plural(
          count,
          "1 ligne d’album répartie à parts égales entre ses titres, leurs contrats différant",
          `${count} lignes d’album réparties à parts égales entre leurs titres, leurs contrats différant`,
        ),
      leftOutIssued: (count: number, amounts: string) =>
        plural(count, "1 ligne a été écartée, pas une vente", `${count} lignes ont été écartées, pas des ventes`) +
        ` (${amounts})`,
      leftOut: (count: number, amounts: string, items: string) =>
        plural(count, "1 ligne écartée, pas une vente", `${count} lignes écartées, pas des ventes`) +
        ` (${amounts})` +
        (items ? `${nb}: ${items}` : "") +
        plural(count, ". Vérifiez-la avant d’émettre.", ". Vérifiez-les avant d’émettre."),
      overridden: (count: number, items: string) =>
        plural(count, "1 ligne ne suit plus votre choix", `${count} lignes ne suivent plus votre choix`) +
        `${nb}: ${items}. Un code d’enregistrement du catalogue l’emporte${nb}; vérifiez avant d’émettre.`,
      overriddenLeftOut: (label: string, amounts: string, code: string) =>
        `${q(label)} (${amounts}), écartée par votre choix et rattachée à ${q(code)} par son code`,
      overriddenTied: (label: string, amounts: string, chosen: string, code: string) =>
        `${q(label)} (${amounts}), rattachée à ${q(chosen)} par votre choix et à ${q(code)} par son code`,
      missingRate: (currency: string) => `Il manque le taux de change ${currency} pour cette période`,
      gap: (from: string) => `La période précédente n’est pas émise${nb}: commencez à ${from}`,
      overlapping: "Deux contrats couvrent le même titre",
      noDeal: (count: number) =>
        plural(
          count,
          `1 ligne porte sur un titre qu’aucun contrat ne couvre${nb}: personne n’est crédité`,
          `${count} lignes portent sur des titres qu’aucun contrat ne couvre${nb}: personne n’est crédité`,
        ),
      laterLines: (count: number) =>
        plural(count, "1 ligne appartient à une période suivante", `${count} lignes appartiennent à des périodes suivantes`),
      closedLines: (count: number, amounts: string) =>
        plural(
          count,
          `1 ligne est datée d’une période déjà émise${nb}: elle ne figure sur aucun relevé`,
          `${count} lignes sont datées d’une période déjà émise${nb}: elles ne figurent sur aucun relevé`,
        ) + ` (${amounts})`,
      issuedDiffers: (count: number, pots: number) => {
        const why = `si cette période était rectifiée aujourd’hui${nb}: un contrat, un rapport ou des lignes ont changé depuis son émission`;
        if (pots === 0) return plural(count, `1 relevé changerait ${why}`, `${count} relevés changeraient ${why}`);
        if (count === 0) {
          return plural(
            pots,
            `Le déficit d’un partage des bénéfices changerait ${why}`,
            `Les déficits de ${pots} partages des bénéfices changeraient ${why}`,
          );
        }
        const statements = plural(count, "1 relevé", `${count} relevés`);
        const shared = plural(pots, "1 partage des bénéfices", `${pots} partages des bénéfices`);
        return `${statements} et ${shared} changeraient ${why}`;
      },
      correctionRace: `Un relevé a été émis à partir d’une version qu’une rectification a remplacée${nb}: plus rien ne peut être émis tant que ce n’est pas réglé. Écrivez-nous à ${contactAddress}.`,
      pinStale: (name: string) =>
        `La version du contrat de ${name} choisie pour cette rectification n’est plus proposée${nb}: le contrat a été modifié depuis. Choisissez de nouveau.`,
      noCatchAll: (name: string) => `Le contrat de ${name} n’a pas de taux principal${nb}: ouvrez-le et ajoutez-en un.`,
      ratesTie: (name: string) =>
        `Le contrat de ${name} a deux taux pour les mêmes ventes sans rien pour dire lequel s’applique${nb}: ouvrez-le et ajoutez un taux pour ces ventes.`,
      sharesNotOne: (name: string) => `Les parts du contrat de ${name} ne font pas 100${nb}%${nb}: ouvrez-le et corrigez-les.`,
      beneficiariesDiffer: (name: string) =>
        `Les contrats du compte de ${name} ne paient pas les mêmes personnes${nb}: ouvrez-en un et enregistrez de nouveau ses bénéficiaires.`,
      potScopesDiffer: (name: string) =>
        `Le partage des bénéfices de ${name} ne couvre pas les mêmes titres dans tous ses contrats.`,
      potOverShared: (name: string) => `Plus de 100${nb}% des bénéfices de ${name} sont partagés.`,
      badPaidFrom: (name: string) =>
        `Les points de ${name} sont payés sur un contrat qui ne peut pas les payer${nb}: choisissez un contrat d’artiste payé par le label.`,
      tooManyEscalations: (name: string) =>
        `Le contrat de ${name} a plus d’un palier${nb}: Tallyhand en gère un par contrat.`,
      pointsExceed: (name: string) =>
        `Les points de ${name} prennent plus que ce que paie le contrat de l’artiste sur certaines ventes.`,
      duplicatePrior: (name: string) =>
        `Deux soldes de clôture ont été trouvés pour ${name}${nb}: écrivez-nous à ${contactAddress}.`,
      adjustments: (count: number) =>
        plural(
          count,
          "1 différence d’une rectification d’un relevé précédent est appliquée",
          `${count} différences de rectifications de relevés précédents sont appliquées`,
        ),
      otherCurrency: (count: number) =>
        plural(
          count,
          "Un montant a été enregistré dans une autre devise que celle du label",
          `${count} montants ont été enregistrés dans une autre devise que celle du label`,
        ) + `${nb}: rien n’est converti. Écrivez-nous à ${contactAddress}.`,
      issuedPeriodsOverlap: `Deux périodes émises se chevauchent${nb}: plus rien ne peut être émis tant que ce n’est pas réglé. Écrivez-nous à ${contactAddress}.`,
      noReport: (span: string) =>
        `Aucun rapport ne couvre encore ${span}${nb}: si vous émettez maintenant, les relevés ne compteront aucun revenu pour cette période.`,
      missingReport: (distributor: string, span: string) =>
        `${distributor} n’a pas encore envoyé son rapport pour ${span}.`,
      other: (count: number) =>
        plural(count, "1 autre point bloque le calcul", `${count} autres points bloquent le calcul`),
    },
    issueLeftOut: (count: number, amounts: string) =>
      plural(
        count,
        `1 ligne est écartée, pas une vente (${amounts})${nb}: vérifiez-la avant d’émettre.`,
        `${count} lignes sont écartées, pas des ventes (${amounts})${nb}: vérifiez-les avant d’émettre.`,
      ),
    issueOverridden: (count: number) =>
      plural(
        count,
        `1 ligne ne suit plus votre choix${nb}: un code d’enregistrement la rattache ailleurs.`,
        `${count} lignes ne suivent plus votre choix${nb}: un code d’enregistrement les rattache ailleurs.`,
      ),
    channels: {
      streaming: "Streaming",
      download: "Téléchargement",
      physical: "Physique",
      sync: "Synchronisation",
      other: "Autre",
    },
    territories: {
      export: "Étranger",
    },
  },
  notDesigned: {
    title: "Écran pas encore dessiné",
    body: "On le dessine ensemble, après « À traiter » et « Relevés ».".replace(/« /g, `«${nb}`).replace(/ »/g, `${nb}»`),
  },
  crashed: {
    title: "Cet écran n'a pas pu s'afficher",
    body: `Rien n'a été perdu${nb}: ce qui était enregistré l'est toujours. Rechargez l'écran, ou revenez à l'accueil. Si cela se reproduit, écrivez-nous à`,
    reload: "Recharger",
    home: "Accueil",
  },
  welcome: {
    title: "Bienvenue dans Tallyhand",
    hint: "Créez l’espace de travail de votre label, ou rejoignez celui d’un autre ordinateur.",
  },
  updates: {
    readyTitle: (version: string) => `Tallyhand ${version} est prêt`,
    readyBody:
      `Redémarrez pour mettre à jour. Ce que vous avez enregistré ne change pas${nb}; terminez d’abord ce que vous êtes en train de saisir.`,
    whatChanges: "Ce qui change",
    moveToApplications: "Placez d’abord Tallyhand dans le dossier Applications, ouvrez-le depuis là, puis redémarrez.",
    restartFailed: `La mise à jour n’a pas pu être installée. Rien n’a changé${nb}; vous pouvez réessayer.`,
    restart: "Redémarrer",
    restarting: "Redémarrage…",
    later: "Plus tard",
    section: "Mises à jour",
    preview: "Dans l’app, Tallyhand cherche ici ses mises à jour.",
    version: (version: string) => `Tallyhand ${version}`,
    ready: (version: string) => `Tallyhand ${version} est prêt. Redémarrez pour mettre à jour.`,
    checking: "Recherche en cours…",
    downloading: (version: string) => `Téléchargement de Tallyhand ${version}…`,
    upToDate: (when: string) => `À jour, vérifié le ${when}`,
    failed: "Vérification impossible pour l’instant. Tallyhand réessaiera plus tard.",
    idle: "Pas encore vérifié",
    restartToUpdate: "Redémarrer pour mettre à jour",
    check: "Rechercher une mise à jour",
    automatic: "Rechercher automatiquement",
    automaticHint: (host: string) =>
      `Désactivé, Tallyhand ne contacte plus ${host} de lui-même sur cet ordinateur. Le bouton ci-dessus cherche toujours quand vous cliquez.`,
    automaticOn: "Recherche automatique des mises à jour activée",
    automaticOff: "Recherche automatique des mises à jour désactivée",
    sectionHint:
      "Tallyhand cherche une nouvelle version une minute après son ouverture, puis toutes les six heures, la télécharge sans rien interrompre et ne l’installe que lorsque vous cliquez sur Redémarrer. La demande n’envoie rien de votre label.",
  },
};
