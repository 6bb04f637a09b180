// The French words of the mailbox settings and of the mailbox connection form (with the
// Microsoft sign-in). Each part is spread into its section of the French half of the dictionary.

const nb = "\u00a0";
const q = (text: string) => `«${nb}${text}${nb}»`;
const grouped = (value: number) => new Intl.NumberFormat("fr-FR").format(value);

export const frMailboxes = {
  settings: {
    mailboxesHint: "Tallyhand lit vos boîtes sans jamais rien y modifier, et n’envoie que les relevés que vous choisissez d’envoyer.",
    aiAsksAgain: `L’IA lit désormais aussi les e-mails${nb}: réactivez-la si vous êtes d’accord`,
    aiSwitch: "IA",
    aiReads: "L’IA lit les documents et les e-mails de cette boîte",
    connect: "Relier une boîte",
    connectCancel: "Annuler",
    connectDo: "Relier",
    mailErrors: {
      sign_in_refused: "La boîte a refusé cette adresse et ce mot de passe. Gmail demande un mot de passe d’application, pas votre mot de passe habituel.",
      mail_server_unreachable: (host: string) => `Le serveur ne répond pas. Vérifiez son adresse (par exemple ${host}) et la connexion à Internet.`,
      mail_server_not_secure: "Ce serveur n’offre pas de connexion chiffrée. Tallyhand ne s’y connecte pas.",
      other: "La boîte n’a pas répondu avec ces informations. Vérifiez le serveur, l’adresse et le mot de passe.",
    },
    consentFailed: (address: string) =>
      `${address} est reliée, mais l’IA n’a pas pu être activée pour cette boîte. Réessayez avec son interrupteur IA.`,
    remove: "Retirer",
    removeNamed: (address: string) => `Retirer ${address}`,
    removeConfirm: "Retirer la boîte",
    removeFailed: "La boîte n’a pas pu être retirée. Réessayez.",
  },
  said: {
    mailboxConnected: (address: string) => `Boîte reliée${nb}: ${address}`,
    mailboxRemoved: (address: string) => `Boîte retirée${nb}: ${address}`,
  },
  live: {
    mailCounts: (read: number, about: number, files: number) =>
      `${grouped(read)} e-mails lus · ${grouped(about)} concernent le label · ${grouped(files)} fichiers gardés`,
  },
  welcome: {
    address: "Adresse",
    host: "Serveur IMAP",
    password: "Mot de passe",
    passwordHint: "Conservé dans le trousseau de cet ordinateur, nulle part ailleurs.",
    consent:
      "Laisser l’IA lire les documents administratifs et les e-mails de cette boîte (hors lettres d’information, notifications et envois de musique)",
    consentHint: "IBAN, numéros de carte et de sécurité sociale masqués avant tout envoi. Modifiable à tout moment dans les réglages.",
  },
  top: {
    mailHelp: {
      help: "Comment remplir ce champ",
      address: `L’adresse que Tallyhand doit lire${nb}: en général celle à laquelle écrivent les artistes, les distributeurs et votre avocat. Tallyhand la lit seulement${nb}: il n’y déplace et n’y supprime jamais rien, et n’envoie que les relevés que vous choisissez d’envoyer.`,
      serverFilled: (provider: string) => `Rempli pour ${provider}.`,
      server: `L’adresse du serveur qui reçoit votre courrier. Tallyhand la remplit pour les fournisseurs les plus courants${nb}:`,
      servers: [
        ["Gmail, Google Workspace", "imap.gmail.com"],
        ["iCloud", "imap.mail.me.com"],
        ["Yahoo", "imap.mail.yahoo.com"],
        ["Orange", "imap.orange.fr"],
        ["Free", "imap.free.fr"],
        ["SFR", "imap.sfr.fr"],
        ["La Poste", "imap.laposte.net"],
      ] as readonly (readonly [string, string])[],
      ownDomain: (example: string) =>
        `Votre adresse est sur le domaine du label (par exemple ${example})${nb}? Avec Google Workspace, le serveur est imap.gmail.com. Sinon, demandez-le à la personne qui a installé votre messagerie, ou cherchez-le dans les réglages du compte de votre logiciel de messagerie, sous ${q("serveur entrant")}.`,
      usualPassword: `En général, le mot de passe avec lequel vous ouvrez votre messagerie. Si votre fournisseur utilise la validation en deux étapes, il peut demander un ${q("mot de passe d’application")}${nb}: cherchez-le dans les réglages de sécurité de votre compte.`,
      appPassword: {
        gmail: {
          title: "Gmail demande un mot de passe d’application, pas votre mot de passe habituel",
          steps: [
            "Ouvrez la page des mots de passe d’application de votre compte Google.",
            "Si Google dit que la page n’est pas disponible, activez d’abord la validation en deux étapes (Sécurité → Validation en deux étapes), puis revenez.",
            `Tapez ${q("Tallyhand")} comme nom et cliquez sur Créer.`,
            "Google affiche 16 lettres. Copiez-les et collez-les ici. Les espaces n’ont pas d’importance.",
          ] as readonly string[],
          link: "Ouvrir la page de Google",
          note: "Avec Google Workspace, l’administrateur doit autoriser les mots de passe d’application.",
        },
        icloud: {
          title: "iCloud demande un mot de passe pour app, pas votre mot de passe habituel",
          steps: [
            "Ouvrez la page de votre compte Apple et connectez-vous.",
            "Allez dans Connexion et sécurité, puis Mots de passe pour app.",
            `Créez-en un nommé ${q("Tallyhand")}.`,
            "Copiez-le et collez-le ici.",
          ] as readonly string[],
          link: "Ouvrir la page d’Apple",
          note: "",
        },
        yahoo: {
          title: "Yahoo demande un mot de passe d’application, pas votre mot de passe habituel",
          steps: [
            "Ouvrez la page Sécurité de votre compte Yahoo.",
            `Choisissez ${q("Générer un mot de passe d’application")} et nommez-le ${q("Tallyhand")}.`,
            "Copiez-le et collez-le ici.",
          ] as readonly string[],
          link: "Ouvrir la page de Yahoo",
          note: "",
        },
      },
    },
    microsoft: {
      button: "Se connecter avec Microsoft",
      hint: `Pour une boîte Outlook, Hotmail ou Microsoft 365. La page de Microsoft s’ouvre dans votre navigateur${nb}: Tallyhand ne voit jamais votre mot de passe, et il ne fait que lire.`,
      or: "ou avec l’adresse et son mot de passe",
      waiting: "Terminez la connexion sur la page de Microsoft, dans votre navigateur, puis revenez ici.",
      cancel: "Annuler",
      outlookNote: `Microsoft n’accepte plus de mot de passe pour lire une boîte Outlook, Hotmail ou Microsoft 365. Utilisez ${q("Se connecter avec Microsoft")}, plus haut.`,
      outlookLater:
        "Microsoft n’accepte plus de mot de passe pour lire une boîte Outlook, Hotmail ou Microsoft 365, et la connexion avec Microsoft n’est pas configurée dans cette version de Tallyhand.",
      errors: {
        microsoft_cancelled: "La connexion a été annulée sur la page de Microsoft. Rien n’a été enregistré.",
        microsoft_timeout: `La page de Microsoft n’a pas répondu en cinq minutes. Rien n’a été enregistré${nb}: réessayez.`,
        microsoft_unavailable: "La connexion avec Microsoft n’est pas disponible dans cette version de Tallyhand.",
        microsoft_needs_admin: `Votre organisation demande que son administrateur Microsoft 365 autorise Tallyhand. Qu’il se connecte une fois ici avec ${q("Se connecter avec Microsoft")}${nb}: Microsoft lui propose alors d’accepter pour toute l’organisation, puis chacun peut relier sa boîte.`,
        cannot_open: "Tallyhand n’a pas pu ouvrir votre navigateur.",
        sign_in_refused:
          "Microsoft a refusé la connexion. Pour une adresse professionnelle, l’administrateur de votre compte Microsoft 365 doit peut-être autoriser Tallyhand ou la lecture IMAP.",
        mail_server_unreachable: "Microsoft ne répond pas. Vérifiez la connexion à Internet.",
        other: `La connexion avec Microsoft n’a pas abouti. Rien n’a été enregistré${nb}: réessayez.`,
      },
    },
  },
};
