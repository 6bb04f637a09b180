// The mailbox settings in preview mode, on the sample data: the sample mailbox with its figures
// and AI switch (switched off and on again with its toast), the connection form filling the host
// in and opening the guide for an iCloud address, the help of the host field, a connection and
// the Microsoft block answered with the sample address.
import { check, launch, newPage } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";

const shot = tallShots("mailboxes");

const words = {
  fr: {
    title: "Boîtes reliées", mailbox: "demos@label-exemple.fr", hint: "À jour · 120 e-mails lus · 0 concernent le label · 18 fichiers gardés",
    aiReads: "L’IA lit les documents et les e-mails de cette boîte", saved: "Réglage enregistré.", connect: "Relier une boîte",
    address: "Adresse", host: "Serveur IMAP", password: "Mot de passe", filled: "Rempli pour iCloud.",
    icloud: "iCloud demande un mot de passe pour app, pas votre mot de passe habituel", usual: "En général, le mot de passe avec lequel vous ouvrez votre messagerie.",
    hostHelp: "Comment remplir ce champ (Serveur IMAP)", servers: "Gmail, Google Workspace", connectDo: "Relier", cancel: "Annuler",
    connected: "Boîte reliée\u00a0: label@icloud.com", microsoft: "Se connecter avec Microsoft", microsoftConnected: "Boîte reliée\u00a0: label@example.com",
  },
  en: {
    title: "Connected mailboxes", mailbox: "demos@example-label.com", hint: "Up to date · 120 emails read · 0 about the label · 18 files kept",
    aiReads: "AI reads this mailbox’s documents and emails", saved: "Setting saved.", connect: "Connect a mailbox",
    address: "Address", host: "IMAP server", password: "Password", filled: "Filled in for iCloud.",
    icloud: "iCloud asks for an app-specific password, not your usual password", usual: "Usually the password you open your email with.",
    hostHelp: "How to fill this in (IMAP server)", servers: "Gmail, Google Workspace", connectDo: "Connect", cancel: "Cancel",
    connected: "Mailbox connected: label@icloud.com", microsoft: "Sign in with Microsoft", microsoftConnected: "Mailbox connected: label@example.com",
  },
};

export function mailboxPreviewTests(url) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];
    tests.push([`${locale}: the sample mailbox, its AI switch, and the connection form`, async () => {
      const context = await launch(locale);
      try {
        const page = await newPage(context);
        await page.goto(`${url}/settings/mailboxes`);
        await page.getByRole("heading", { name: w.title }).waitFor();
        const row = page.locator(`[data-mailbox="${w.mailbox}"]`);
        await row.getByText(w.hint).waitFor();
        const ai = row.getByRole("switch", { name: w.aiReads });
        check((await ai.getAttribute("aria-checked")) === "true", "the sample's AI is off");
        await shot(page, `preview-${lang}`);
        await ai.click();
        await page.getByRole("status").getByText(w.saved).first().waitFor();
        await row.getByRole("switch", { name: w.aiReads, checked: false }).waitFor();
        await row.getByRole("switch", { name: w.aiReads }).click();
        await row.getByRole("switch", { name: w.aiReads, checked: true }).waitFor();

        await page.getByRole("button", { name: w.connect }).click();
        const card = page.locator(".th-mailbox-card");
        const address = card.getByRole("textbox", { name: w.address });
        check(await address.evaluate((input) => input === document.activeElement), "the address is not focused");
        await address.fill("label@icloud.com");
        check((await card.getByRole("textbox", { name: w.host }).inputValue()) === "imap.mail.me.com", "the host for iCloud");
        await card.getByText(w.filled).waitFor();
        await card.getByText(w.icloud).waitFor();
        await card.getByRole("button", { name: w.hostHelp }).click();
        check((await card.getByRole("button", { name: w.hostHelp }).getAttribute("aria-expanded")) === "true", "the host help is closed");
        await card.getByText(w.servers).waitFor();
        await shot(page, `preview-form-${lang}`);
        // Another domain: the host the form filled goes, the usual password help is closed.
        await address.fill("label@disques-lumiere.fr");
        check((await card.getByRole("textbox", { name: w.host }).inputValue()) === "", "the filled host stays");
        check((await card.getByText(w.usual).count()) === 0, "the usual help opens by itself");
        await address.fill("label@icloud.com");
        await card.getByLabel(w.password, { exact: true }).fill("abcd-efgh-ijkl-mnop");
        await card.getByRole("button", { name: w.connectDo, exact: true }).click();
        await page.getByRole("status").getByText(w.connected).waitFor();
        await card.waitFor({ state: "detached" });

        // After Cancel the form opens empty again; the Microsoft block answers the sample address.
        await page.getByRole("button", { name: w.connect }).click();
        await card.getByRole("textbox", { name: w.address }).fill("x@free.fr");
        await card.getByRole("button", { name: w.cancel, exact: true }).click();
        await page.getByRole("button", { name: w.connect }).click();
        check((await card.getByRole("textbox", { name: w.address }).inputValue()) === "", "the form kept its address");
        await card.getByRole("button", { name: w.microsoft }).click();
        await page.getByRole("status").getByText(w.microsoftConnected).waitFor();
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);
  }
  return tests;
}
