// The English words of the mailbox settings and of the mailbox connection form (with the
// Microsoft sign-in). Each part is spread into its section of the English half of the dictionary.

const q = (text: string) => `“${text}”`;
const grouped = (value: number) => new Intl.NumberFormat("en-US").format(value);

export const enMailboxes = {
  settings: {
    mailboxesHint: "Tallyhand reads your mailboxes without ever changing anything, and sends only the statements you choose to send.",
    aiAsksAgain: "The AI now reads emails too: switch it on again if you agree",
    aiSwitch: "AI",
    aiReads: "AI reads this mailbox’s documents and emails",
    connect: "Connect a mailbox",
    connectCancel: "Cancel",
    connectDo: "Connect",
    mailErrors: {
      sign_in_refused: "The mailbox refused this address and password. Gmail asks for an app password, not your usual one.",
      mail_server_unreachable: (host: string) => `The server does not answer. Check its address (for example ${host}) and the internet connection.`,
      mail_server_not_secure: "This server offers no encrypted connection. Tallyhand does not connect to it.",
      other: "The mailbox did not answer with these details. Check the server, the address and the password.",
    },
    consentFailed: (address: string) =>
      `${address} is connected, but the AI could not be switched on for this mailbox. Try again with its AI switch.`,
    remove: "Remove",
    removeNamed: (address: string) => `Remove ${address}`,
    removeConfirm: "Remove the mailbox",
    removeFailed: "The mailbox could not be removed. Try again.",
  },
  said: {
    mailboxConnected: (address: string) => `Mailbox connected: ${address}`,
    mailboxRemoved: (address: string) => `Mailbox removed: ${address}`,
  },
  live: {
    mailCounts: (read: number, about: number, files: number) =>
      `${grouped(read)} emails read · ${grouped(about)} about the label · ${grouped(files)} files kept`,
  },
  welcome: {
    address: "Address",
    host: "IMAP server",
    password: "Password",
    passwordHint: "Kept in this computer’s keychain, nowhere else.",
    consent: "Let the AI read this mailbox’s administrative documents and its emails (not newsletters, notifications or music submissions)",
    consentHint: "IBANs, card and social security numbers are masked before anything is sent. You can change this at any time in the settings.",
  },
  top: {
    mailHelp: {
      help: "How to fill this in",
      address:
        "The address Tallyhand should read: usually the one artists, distributors and your lawyer write to. Tallyhand only reads it: it never moves or deletes anything, and it sends only the statements you choose to send.",
      serverFilled: (provider: string) => `Filled in for ${provider}.`,
      server: "The address of the server that receives your mail. Tallyhand fills it in for the most common providers:",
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
        `Is your address on the label’s own domain (like ${example})? With Google Workspace, the server is imap.gmail.com. Otherwise, ask the person who set up your mail, or look in your mail program’s account settings, under ${q("incoming server")}.`,
      usualPassword: `Usually the password you open your email with. If your provider uses two-step verification, it may ask for an ${q("app password")} instead: look for it in your account’s security settings.`,
      appPassword: {
        gmail: {
          title: "Gmail asks for an app password, not your usual password",
          steps: [
            "Open your Google account’s app passwords page.",
            "If Google says the page is not available, first turn on 2-Step Verification (Security → 2-Step Verification), then come back.",
            `Type ${q("Tallyhand")} as the name and press Create.`,
            "Google shows 16 letters. Copy them and paste them here. Spaces do not matter.",
          ] as readonly string[],
          link: "Open Google’s page",
          note: "With Google Workspace, the administrator must allow app passwords.",
        },
        icloud: {
          title: "iCloud asks for an app-specific password, not your usual password",
          steps: [
            "Open your Apple Account page and sign in.",
            "Go to Sign-In and Security, then App-Specific Passwords.",
            `Create one named ${q("Tallyhand")}.`,
            "Copy it and paste it here.",
          ] as readonly string[],
          link: "Open Apple’s page",
          note: "",
        },
        yahoo: {
          title: "Yahoo asks for an app password, not your usual password",
          steps: [
            "Open your Yahoo account’s Security page.",
            `Choose ${q("Generate app password")} and name it ${q("Tallyhand")}.`,
            "Copy it and paste it here.",
          ] as readonly string[],
          link: "Open Yahoo’s page",
          note: "",
        },
      },
    },
    microsoft: {
      button: "Sign in with Microsoft",
      hint: "For an Outlook, Hotmail or Microsoft 365 mailbox. Microsoft’s page opens in your browser: Tallyhand never sees your password, and it only reads.",
      or: "or with the address and its password",
      waiting: "Finish signing in on Microsoft’s page, in your browser, then come back here.",
      cancel: "Cancel",
      outlookNote: `Microsoft no longer accepts a password to read an Outlook, Hotmail or Microsoft 365 mailbox. Use ${q("Sign in with Microsoft")}, above.`,
      outlookLater:
        "Microsoft no longer accepts a password to read an Outlook, Hotmail or Microsoft 365 mailbox, and signing in with Microsoft is not set up in this build of Tallyhand.",
      errors: {
        microsoft_cancelled: "Signing in was canceled on Microsoft’s page. Nothing was saved.",
        microsoft_timeout: "Microsoft’s page did not answer within five minutes. Nothing was saved: try again.",
        microsoft_unavailable: "Signing in with Microsoft is not available in this version of Tallyhand.",
        microsoft_needs_admin: `Your organization needs its Microsoft 365 administrator to allow Tallyhand. Ask them to sign in here once with ${q("Sign in with Microsoft")}: Microsoft then offers to accept for the whole organization, and everyone can connect their mailbox.`,
        cannot_open: "Tallyhand could not open your browser.",
        sign_in_refused:
          "Microsoft refused to connect. For a work address, the administrator of your Microsoft 365 account may need to allow Tallyhand or IMAP reading.",
        mail_server_unreachable: "Microsoft does not answer. Check the Internet connection.",
        other: "Signing in with Microsoft did not go through. Nothing was saved: try again.",
      },
    },
  },
};
