// The French words of the home page, the inbox of suggestions and the requests. Spread into the
// French half of the dictionary; `frHomeLive` and `frHomeSaid` into its "live" and "said"
// sections.

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("fr-FR").format(count);
const nb = "\u00a0";
const q = (text: string) => `«${nb}${text}${nb}»`;
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);
const s = (count: number) => (count === 1 ? "" : "s");

export const frHome = {
  home: {
    openStatements: "Ouvrir les relevés",
    reviewAll: (count: number) => (count === 0 ? "Tout est traité" : `Traiter (${n(count)})`),
    morning: "Bonjour",
    afternoon: "Bon après-midi",
    evening: "Bonsoir",
    intro: "Voici ce qui vous attend.",
    statReview: "À traiter",
    // French takes the singular for zero as for one.
    payableTile: (count: number) =>
      count <= 1 ? `À payer, à verser à ${n(count)} compte` : `À payer, à verser à ${n(count)} comptes`,
    checks: "Vérifications avant émission",
    aiAsksAgain: (addresses: string) =>
      `L’IA lit désormais aussi les e-mails${nb}: elle reste éteinte pour ${addresses} tant que vous ne la réactivez pas.`,
    forYou: "À traiter aujourd’hui",
    forYouHint: "Ce que Tallyhand a trouvé dans vos boîtes. Rien n’est enregistré sans votre accord.",
    showAll: "Tout afficher",
    nothing: "Rien à traiter",
    nothingHint: "Tallyhand vous prévient dès qu’un document arrive.",
    review: "Voir",
    colWhat: "Proposition",
    colKind: "Type",
    colReceived: "Reçu le",
    all: "Tout",
    kinds: { contract: "Contrats", report: "Rapports", invoice: "Factures", key_date: "Échéances", request: "Demandes", document: "Illisibles" },
    thisMonth: "Ce mois-ci",
    reportsFiled: (count: number) =>
      count === 0 ? "Aucun rapport rangé" : plural(count, "1 rapport rangé", `${n(count)} rapports rangés`),
    moneyIn: (amount: string) => `Recettes arrivées${nb}: ${amount}`,
    foreignTotals: (count: number) =>
      plural(count, "+ 1 total dans une autre devise", `+ ${n(count)} totaux dans d’autres devises`),
    receivedAt: (amount: string, rates: string[]) =>
      rates.length === 1 ? `dont ${amount} au taux ${rates[0]}` : `dont ${amount} aux taux saisis pour chaque mois (${rates.join(", ")})`,
    receivedNoRate: (amount: string) => `${amount} sans taux saisi, non additionnés`,
    noRate: "sans taux saisi",
    closeToRecoup: "Artistes récupérés ou presque",
    nobodyClose: "Personne ne récupère ce mois-ci",
    justRecouped: "récupéré cette période",
    recoupsIn: (months: number) => (months <= 1 ? "récupère d’ici un mois" : `récupère dans ${months} mois`),
    requestsWaiting: (count: number, days: number | null) =>
      count === 0
        ? "Personne n’attend de réponse"
        : `${n(count)} demande${s(count)} en attente` + (days === null ? "" : `, la plus ancienne depuis ${days} jour${s(days)}`),
    keyDatesSoon: (count: number, overdue: number) =>
      overdue > 0
        ? `${n(count)} échéance${s(count)} sous 60 jours, dont ${overdue} dépassée${s(overdue)}`
        : count === 0
          ? "Aucune échéance sous 60 jours"
          : plural(count, "1 échéance sous 60 jours", `${n(count)} échéances sous 60 jours`),
    nextDue: (months: number, month: string) =>
      months <= 0
        ? `Relevés dus ce mois-ci (${month})`
        : months === 1
          ? `Relevés dus le mois prochain (${month})`
          : `Relevés dus dans ${months} mois (${month})`,
    nextDueUnset: "Date des prochains relevés à fixer dans les réglages",
    comingUp: "À venir",
    noDates: "Aucune échéance relevée dans vos contrats.",
    mailboxesHint: "Lues sans jamais rien y modifier. N’en partent que les relevés que vous envoyez.",
    daysLeft: (days: number) =>
      days === 0 ? "Aujourd’hui" : days > 0 ? `Dans ${days} jour${s(days)}` : `Dépassée de ${-days} jour${s(-days)}`,
    keyDateKinds: { option_deadline: "Option", term_end: "Fin de contrat", custom: "Échéance" },
    markDone: "C’est fait",
    feedbackTitle: "Une question, maintenant que les relevés sont partis",
    feedbackTitleIssued: "Une question, maintenant que les relevés sont émis",
    // What the card says of the answer is what happens to it: it is kept in the label's
    // workspace (a replicated setting), and Send posts these six things.
    feedbackHint: `Comment vous sentiriez-vous si vous ne pouviez plus utiliser Tallyhand${nb}? Votre réponse est gardée dans l’espace de travail du label, sur tous ses ordinateurs. ${q("Envoyer")} nous transmet votre réponse, vos mots, le nom du label, la période, la version de Tallyhand et la langue.`,
    feedbackAnswers: { very: "Très déçu", somewhat: "Un peu déçu", not: "Pas déçu" },
    feedbackThanks: `Merci. Un mot de plus, si vous voulez${nb}:`,
    feedbackWords: "Ce qui vous manquerait le plus…",
    feedbackSend: "Envoyer à Tallyhand",
    feedbackSending: "Envoi…",
    feedbackKeep: "Garder pour moi",
    feedbackSent: "Envoyé. Merci.",
    feedbackFailed: `L’envoi n’a pas abouti. Votre réponse est gardée ici${nb}; réessayez plus tard.`,
  },
  onboarding: {
    title: "Mise en route",
    hint: "Ce qu’il reste à faire avant vos premiers relevés. Nous le faisons avec vous.",
    hintAfterIssue: "Ce qu’il reste à régler pour que Tallyhand fasse tout le travail. Nous le faisons avec vous.",
    done: (done: number, total: number) => `${done} sur ${total}`,
    mailbox: "Boîte mail reliée",
    contracts: (found: number, reviewed: number) =>
      found === 0 ? "Contrats trouvés dans la boîte" : `Contrats trouvés${nb}: ${reviewed} sur ${found} vérifiés`,
    distributors: (count: number) =>
      count === 0 ? "Aucun distributeur configuré" : plural(count, "1 distributeur configuré", `${n(count)} distributeurs configurés`),
    balances: "Soldes et anciens relevés chargés",
    reconciliation: "Dernière période refaite et comparée",
    nextDue: (month: string) => `Prochains relevés dus en ${month}`,
    nextDueUnset: "Date des prochains relevés à fixer",
    country: (country: string) => `Pays du label${nb}: ${country}`,
    countryUnset: "Pays du label à choisir",
  },
  inbox: {
    title: "À traiter",
    count: (count: number) => plural(count, "1 proposition", `${n(count)} propositions`),
    empty: "Rien à traiter",
    emptyHint: "Tallyhand vous prévient dès qu’un document arrive.",
    evidence: "Le passage lu",
    evidenceFor: (field: string) => `Le passage lu · ${field}`,
    proposed: "Valeurs proposées",
    accept: "Accepter",
    dismiss: "Ignorer",
    rule: "Tallyhand propose, vous décidez. Rien n’est enregistré sans votre accord.",
    page: (page: number) => `Page ${page}`,
    from: "De",
    receivedIn: "Reçu dans",
    subject: "Objet",
    attachment: "Pièce jointe",
    mailText: "Lu dans",
    mailTextOpen: "le texte de l’e-mail",
    kinds: { contract: "Contrat", report: "Rapport", invoice: "Facture", key_date: "Échéance", request: "Demande", document: "Illisible" },
  },
  requests: {
    title: "Demandes",
    checkPortal: "Relever les questions de l’espace artiste",
    intro: `Les e-mails où quelqu’un attend quelque chose du label, tels que l’IA les a lus, et les questions laissées sur l’espace artiste. Classez une demande une fois traitée${nb}; écartez-la si ce n’en est pas une.`,
    empty: "Personne n’attend de réponse",
    emptyHint:
      "Avec l’IA, Tallyhand lit chaque e-mail qu’il garde et signale ici ceux qui demandent quelque chose. Les questions de l’espace artiste arrivent ici aussi.",
    waiting: (days: number) => (days <= 0 ? "Reçu aujourd’hui" : days === 1 ? "Attend depuis 1 jour" : `Attend depuis ${days} jours`),
    due: (date: string) => `Pour le ${date}`,
    quote: (text: string) => q(text),
    about: "À propos de",
    review: "Voir l’e-mail",
    notARequest: "Pas une demande",
    handled: "Traitée",
    portalChecked: (count: number) =>
      count === 0 ? "Aucune nouvelle question." : plural(count, "1 question reçue.", `${n(count)} questions reçues.`),
    checkFailed: `Les questions de l’espace artiste n’ont pas pu être relevées. Rien n’est perdu${nb}: réessayez plus tard.`,
  },
};

export const frHomeLive = {
  review: {
    statusFiled: "Classé",
    statusDismissed: "Écarté",
    filter: "Filtrer",
    sort: "Trier",
    show: "Afficher",
    newest: "Les plus récents d’abord",
    oldest: "Les plus anciens d’abord",
    open: "À traiter",
    filed: "Classés",
    dismissed: "Écartés",
    search: "Rechercher",
    nothing: "Rien ici.",
    reopen: "Remettre à traiter",
    dismissInstead: "Écarter plutôt",
    fileInstead: "Classer plutôt",
    keptNote: `Changer d’avis ne défait pas ce qui a été fait${nb}: un rapport importé ou un contrat enregistré reste.`,
    fileOnly: "Simplement classer",
    reopened: "Remis à traiter.",
    detailReport: "Reconnu à la forme du fichier, sans l’IA. L’importer ajoute ses lignes au calcul.",
    detailContract: "Lu par l’IA. Remplissez le contrat pour utiliser son taux et son avance, ou classez-le simplement.",
    detailCost: "Lu par l’IA. Ajoutez-la comme coût récupéré sur un artiste, ou classez-la simplement.",
    detailKeyDate:
      "Lue par l’IA dans le contrat. Une fois ajoutée aux échéances, elle apparaît sur l’accueil 60 jours avant, puis à 30 et à 7 jours.",
    detailRequest: "Lu par l’IA dans l’e-mail. Classez la demande une fois traitée, ou écartez-la si ce n’en est pas une.",
    detailFile: "Lu par l’IA. Classez-le avec les documents du label, ou écartez-le.",
    detailReportRead: "Lu par l’IA comme un rapport de distributeur. L’importer ajoute ses lignes au calcul.",
    detailReportRefused: `Reconnu à la forme du fichier, sans l’IA, mais il ne peut pas être importé. Des montants de ce rapport, ou leur total, dépassent ce que Tallyhand compte exactement (90\u202f071\u202f992\u202f547\u202f409,91)${nb}: rien ne sera importé. Classez-le avec les documents du label, ou écartez-le.`,
    sameSubject: (subject: string) => `Objet${nb}: ${subject}`,
    detailUnread: {
      encrypted: `Un document est arrivé que Tallyhand n’a pas pu lire${nb}: il est protégé par un mot de passe. Ouvrez-le depuis son e-mail, puis classez-le ou écartez-le.`,
      unreadable: `Un document est arrivé que Tallyhand n’a pas pu lire${nb}: son texte ne se lit pas. Ouvrez-le depuis son e-mail, puis classez-le ou écartez-le.`,
      blank: `Un document est arrivé dans lequel Tallyhand n’a trouvé aucun texte (une page blanche, ou un scan qu’il n’a pas pu lire). Ouvrez-le depuis son e-mail, puis classez-le ou écartez-le.`,
    },
  },
  accept: {
    import: "Importer le rapport",
    contract: "Remplir le contrat",
    cost: "Ajouter le coût",
    file: "Classer",
    key_date: "Ajouter aux échéances",
  },
  importFailed: {
    report_not_recognised: "Tallyhand ne reconnaît pas encore les colonnes de ce rapport.",
    report_total_differs: `Les lignes du rapport ne correspondent pas à son total${nb}: rien n’a été importé.`,
    report_same_file: "Ce fichier est déjà importé.",
    report_same_period: "Ce distributeur a déjà envoyé un rapport pour ces mois.",
    report_needs_month: `Les rapports de ce distributeur n’indiquent pas leur mois de vente${nb}: indiquez-le avant d’importer.`,
    report_several_tables: `Ce fichier contient plusieurs tableaux${nb}: vérifiez celui que Tallyhand importe avant d’enregistrer.`,
    report_total_rows: `Ce rapport contient des lignes de total ou de sous-total que rien ne permet de distinguer des ventes${nb}: rien n’a été importé.`,
    report_track_totals: `Ce rapport contient des lignes qui désignent un titre mais se lisent comme des totaux${nb}: rien n’a été importé.`,
    report_lines_after_total: `Ce rapport contient des lignes qui désignent un titre après son total${nb}: rien n’a été importé.`,
    report_needs_check: `Ce rapport a des lignes sous son total que Tallyhand laisse de côté${nb}: vérifiez-les sur l’écran d’import avant d’importer.`,
    report_formats_disagree: `Deux formats appris lisent ce rapport différemment${nb}: dans Rapports, oubliez celui qui a été mal appris, puis importez de nouveau.`,
    report_amounts_too_large: `Des montants de ce rapport, ou leur total, dépassent ce que Tallyhand compte exactement (90\u202f071\u202f992\u202f547\u202f409,91)${nb}: rien n’a été importé.`,
    other: "Le rapport n’a pas pu être importé.",
  },
  keyDateFailed: "L’échéance n’a pas pu être ajoutée. Réessayez.",
  readOnlyTitle: "Accès en lecture seule.",
  readOnlyNotice:
    "Vous voyez tout le label et ne pouvez rien changer. Un propriétaire ou un administrateur peut changer le rôle de cet ordinateur dans ses réglages.",
};

export const frHomeSaid = {
  keyDateDone: "Échéance marquée comme faite.",
  accepted: "Classé. Retrouvez-le avec Filtrer → Classés.",
  dismissed: "Proposition écartée.",
  reportImported: (file: string) => `Rapport importé${nb}: ${file}`,
  keyDateAdded: "Ajoutée aux échéances.",
};
