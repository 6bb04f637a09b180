// The French words of the settings pages and of the open-source licences page. French texts put
// a no-break space before ":" and "%" and inside « ».

import { publisherLine } from "../settings";

// A count as the page writes numbers: grouped by thousands.
const n = (count: number) => new Intl.NumberFormat("fr-FR").format(count);
const nb = "\u00a0";
const plural = (count: number, one: string, other: string) => (count === 1 ? one : other);

// Added to the dictionary's `settings` section.
export const frSettingsTexts = {
  sectionsNav: "Sections des réglages",
  workspace: "Label",
  mailboxes: "Boîtes reliées",
  ai: "Lecture par l’IA",
  devices: "Ordinateurs",
  history: "Historique des modifications",
  backups: "Sauvegardes",
  name: "Nom",
  language: "Langue",
  countryHint: "Les ventes dans ce pays sont les ventes «\u00a0nationales\u00a0» des contrats\u00a0; le reste est l’export. Les relevés impriment son nom.",
  currencyLocked: (currency: string) =>
    `Fixée${nb}: Tallyhand tient déjà des contrats, des frais, des taux de change ou des relevés en ${currency}. Les rapports ne comptent pas.`,
  lengthOptionNext: (option: string, period: string) => `${option} (prochaine période${nb}: ${period})`,
  lengthConfirm: (months: number, period: string | null) =>
    `Désormais, chaque relevé couvre ${({ 1: "un mois", 3: "un trimestre", 6: "six mois", 12: "une année" })[months] ?? `${months} mois`}.` +
    (period ? ` Votre période en cours devient ${period}.` : "") +
    " Les relevés déjà émis ne changent pas.",
  lengthShorter: `Cette première période est plus courte${nb}: elle rejoint le calendrier.`,
  lengthChange: "Changer",
  nextDue: "Prochains relevés dus en",
  nextDueHint: `Le mois où vos prochains relevés doivent partir${nb}: la mise en route se cale dessus.`,
  periodEnds: (date: string) => `Votre période en cours se termine le ${date}.`,
  save: "Enregistrer",
  notifications: "Notifications sur cet ordinateur",
  notificationsHint: `Une échéance qui approche, quelqu’un qui attend une réponse, un rapport arrivé, un artiste qui a récupéré son avance, les relevés du mois prochain. Rien ne part de nos serveurs${nb}: cet ordinateur se les envoie lui-même.`,
  notificationsBlocked: "Le bureau bloque les notifications de Tallyhand. Autorisez-les dans les réglages de notifications du système.",
  settingProblems: {
    currency_locked: `La devise ne peut plus changer${nb}: Tallyhand tient déjà des contrats, des frais, des taux de change ou des relevés.`,
    bad_currency: "Tallyhand ne propose pas encore cette devise.",
    bad_period_length: "Une période dure un mois, un trimestre, six mois ou un an.",
    update_required: `Ce label utilise une version plus récente de Tallyhand${nb}: mettez cet ordinateur à jour pour changer ce réglage.`,
    other: "Le réglage n’a pas pu être changé.",
  },
  aiHint:
    "Le texte des documents administratifs et des e-mails (l’objet et ce que l’expéditeur a écrit\u00a0; ni lettres d’information, ni notifications, ni envois de musique) est envoyé à l’IA, IBAN, numéros de carte et de sécurité sociale masqués. Elle propose, vous décidez.",
  historyHint: "Tout ce qui a été fait dans le label, par qui et quand, tel que le journal signé le garde. Rien ne s’efface.",
  historyEmpty: "Rien n’a encore été modifié.",
  historyMore: "Voir plus",
  acts: {
    "contract.add": "Contrat enregistré",
    "contract.amend": "Contrat modifié (nouvelle version)",
    "contract.approve": "Contrat validé",
    "contract.advance": "Avance ajoutée",
    "cost.add": "Coût enregistré",
    "report.import": "Rapport importé",
    "report.remove": "Rapport retiré",
    "report.lock": "Rapport verrouillé",
    "mapping.add": "Format de rapport appris",
    "mapping.approve": "Format de rapport validé",
    "mapping.forget": "Format de rapport oublié",
    "statements.issue": "Relevés émis",
    "history.import": "Anciens relevés importés",
    "reconciliation.record": "Rapprochement fait",
    "label.country": "Pays du label choisi",
    "label.name": "Nom du label saisi",
    "label.currency": "Devise du label choisie",
    "statements.period_length": "Période des relevés changée",
    "fx.rate": "Taux de change saisi",
    "statements.next_due": "Date des prochains relevés fixée",
    "statements.freeze": "Période verrouillée",
    "suggestion.decide": "Proposition traitée",
    "key_date.accept": "Échéance ajoutée",
    "key_date.done": "Échéance faite",
    "catalogue.add_tracks": "Titres ajoutés au catalogue",
    "lines.match": "Lignes de rapport rattachées à un titre",
    "lines.album": "Lignes d’album rattachées à leurs titres",
    "lines.leave_out": "Lignes de rapport écartées (pas des ventes)",
    "lines.forget": "Choix de rattachement oublié",
    "lines.reopen": "Lignes remises à rattacher",
    "corrections.open": "Rectification commencée",
    "corrections.update": "Rectification modifiée",
    "corrections.discard": "Rectification abandonnée",
    "corrections.issue": "Relevés rectificatifs émis",
    "corrections.freeze": "Rectification verrouillée",
    "track.remove": "Titre retiré",
    "rows.put": "Fiche modifiée",
    "member.name": "Ordinateur nommé",
    "rows.delete": "Fiche supprimée",
  },
  backupsHint: "Une copie chiffrée du label, dans le dossier Documents de cet ordinateur. Elle ne s’ouvre qu’avec votre kit de secours.",
  lastBackup: (date: string) => `Dernière sauvegarde le ${date}`,
  noBackup: "Aucune sauvegarde pour l’instant",
  backUpNow: "Sauvegarder maintenant",
  kit: "Kit de secours",
  kitHint: "Vingt-quatre mots, montrés une seule fois à la création du label. Sans eux, une sauvegarde ne peut pas être ouverte.",
  export: "Tout exporter",
  exportHint:
    "Chaque table en CSV, chaque relevé en PDF/A, chaque rapport et chaque document tels qu’ils sont arrivés, l’historique signé. Vos données sont à vous, avec ou sans Tallyhand.",
  exportDo: "Exporter dans un dossier",
  exported: (folder: string) => `Tout est exporté dans ${folder}.`,
  exportFailed: "L’export n’a pas pu être écrit. Rien n’a changé dans le label\u00a0; vérifiez que le dossier est accessible, puis réessayez.",
};

// Added to the dictionary's `live` section.
export const frSettingsLive = {
  aiTitle: "L’IA de Tallyhand",
  aiOn: `Activée. Claude, fourni par Tallyhand${nb}: les documents et les e-mails vont de cet ordinateur directement à Claude, sans passer par les serveurs de Tallyhand.`,
  aiOff: `Désactivée. Aucune boîte ne laisse l’IA lire${nb}: rien ne lui est envoyé. Activez l’interrupteur «${nb}IA${nb}» d’une boîte reliée, et l’IA de Tallyhand lit ses contrats, ses factures et ses e-mails.`,
  aiNotHere: `Désactivée sur cet ordinateur. Une boîte laisse l’IA lire, mais cet ordinateur ne peut pas s’y connecter${nb}: rien n’est envoyé d’ici. Reliez cette boîte sur cet ordinateur pour que l’IA la lise d’ici.`,
  aiStarting: "Activation…",
  aiKeyUnreachable: "Le service qui donne sa clé à l’IA de Tallyhand ne répond pas. Rien n’est envoyé à l’IA en attendant ; réessayez dans un moment.",
  aiNoKey: "Le service de Tallyhand n’a pas encore de clé d’IA pour ce label. Rien n’est envoyé à l’IA en attendant ; réessayez plus tard.",
  aiWaitingForKey: "Ils attendent la clé de l’IA de Tallyhand : ils seront lus dès qu’elle sera là.",
  aiUnreachableShort: "L’IA de Tallyhand ne répond pas pour l’instant. Elle s’active toute seule dès qu’elle répond.",
  aiNotInChain:
    "Cet ordinateur a restauré une sauvegarde et n’est pas encore dans la liste des ordinateurs du label. Invitez-le depuis un ordinateur qui y est toujours (Réglages, Ordinateurs), ou écrivez-nous s’il n’en reste aucun.",
  aiRetry: "Réessayer",
  aiRetrying: "Nouvel essai…",
  aiRetried: (line: string) => `Nouvel essai sans succès${nb}: ${line}`,
  aiSwitchedOn: "L’IA de Tallyhand est activée.",
  aiUsage: (percent: string) => `${percent}${nb}% de l’IA de ce mois utilisés`,
  aiWaiting: (count: number) => plural(count, "1 document attend l’IA.", `${n(count)} documents attendent l’IA.`),
  aiRead: (count: number) => plural(count, "1 document lu par l’IA.", `${n(count)} documents lus par l’IA.`),
  aiResets: "Remis à zéro le 1er de chaque mois.",
  aiFailed: (count: number, reason: string) => `L’IA n’a pas pu lire ${plural(count, "1 document", `${n(count)} documents`)}${nb}: ${reason}`,
  aiWhy: {
    bad_key: "la clé de Tallyhand a été refusée par Claude.",
    rate_limited: "trop de demandes à la fois\u00a0; elle réessaie toute seule.",
    timeout: "Claude n’a pas répondu à temps\u00a0; elle réessaie toute seule.",
    unavailable: "Claude n’était pas joignable\u00a0; elle réessaie toute seule.",
    over_budget: "l’IA du mois est épuisée\u00a0; elle reprend le 1er.",
    no_consent: "l’IA n’est pas activée pour cette boîte.",
    refused: "Claude a refusé de lire ces documents.",
    bad_answer: "la réponse de Claude n’était pas utilisable.",
    truncated: "les documents étaient trop longs.",
    other: "une erreur inattendue.",
  },
  thisComputer: "Cet ordinateur",
  device: (id: string) => `Ordinateur ${id}`,
  backingUp: "Sauvegarde en cours… Cela peut prendre une minute.",
  backingUpShort: "Sauvegarde…",
  backupsIn: (folder: string) => `Les sauvegardes sont dans ${folder}`,
  showInFinder: "Afficher dans le gestionnaire de fichiers",
  backedUpIn: (folder: string) => `Sauvegarde enregistrée dans ${folder}`,
  backupFailed: "La sauvegarde n’a pas pu être écrite.",
  diagnosticsTitle: "Diagnostic",
  diagnosticsNote: `Pour le support${nb}: la version de l’app, le système, le nombre d’artistes, de contrats, de relevés et d’autres éléments, les derniers codes d’erreur et le journal des plantages. Jamais un nom, un titre, un montant ni un e-mail. Rien n’est envoyé${nb}: le texte est copié, vous choisissez où le coller.`,
  diagnosticsCopy: "Copier le diagnostic",
  diagnosticsCopied: "Diagnostic copié.",
  diagnosticsFailed: "Le diagnostic n’a pas pu être copié.",
};

// Added to the dictionary's `said` section.
export const frSettingsSaid = {
  settingSaved: "Réglage enregistré.",
  notificationsOn: "Notifications activées sur cet ordinateur.",
  notificationsOff: "Notifications désactivées sur cet ordinateur.",
  backedUp: "Sauvegarde enregistrée.",
};

// Sections of their own.
export const frSettingsPages = {
  about: {
    section: "À propos",
    publisher: "Éditeur",
    publisherHint: publisherLine.fr,
    privacy: "Politique de confidentialité",
    terms: "Conditions d'utilisation",
    support: "Aide",
    contact: "Nous écrire",
    licenses: "Licences open source",
    licensesHint: "Les logiciels libres que Tallyhand contient, avec leurs licences.",
  },
  licenses: {
    title: "Licences open source",
    back: "Réglages",
    intro:
      "Tallyhand est construit avec des logiciels libres. Voici chacun d'eux, sa version, sa licence et le texte de celle-ci, tels qu'ils sont livrés avec l'app.",
    filter: "Filtrer par nom ou licence",
    count: (shown: number, total: number) => (shown === total ? `${total} composants` : `${shown} sur ${total} composants`),
    loading: "Chargement…",
    unavailable: "La liste des licences n'a pas pu être lue.",
    none: "Aucun composant ne correspond.",
    show: "Voir la licence",
    hide: "Masquer",
  },
};
