// The home page, the inbox and the requests in preview mode, on the sample data: six onboarding
// steps of seven done; the inbox sorted, filtered and a suggestion dismissed; a request handled,
// and fetching the portal's questions, which in preview always finds none.
import { check, launch, newPage } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";

const homeShot = tallShots("home");
const inboxShot = tallShots("inbox");
const requestsShot = tallShots("requests");

const words = {
  fr: {
    percent: "86\u00a0%", count: "6 sur 7", review: "Traiter (5)", month: "Ce mois-ci · juin 2026", recoup: "récupère dans 4 mois",
    five: "5 propositions", four: "4 propositions", filter: "Filtrer", oldest: "Les plus anciens d’abord", dismiss: "Ignorer",
    dismissed: "Proposition écartée.", handled: "Traitée", seeMail: "Voir l’e-mail", accepted: "Classé. Retrouvez-le avec Filtrer → Classés.",
    fetch: "Relever les questions de l’espace artiste", none: "Aucune nouvelle question.", empty: "Personne n’attend de réponse",
    waiting: "Attend depuis 8 jours",
  },
  en: {
    percent: "86%", count: "6 of 7", review: "Review (5)", month: "This month · Jun 2026", recoup: "recoups in 4 months",
    five: "5 suggestions", four: "4 suggestions", filter: "Filter", oldest: "Oldest first", dismiss: "Dismiss",
    dismissed: "Suggestion dismissed.", handled: "Handled", seeMail: "See the email", accepted: "Filed. Find it again with Filter → Filed.",
    fetch: "Fetch the portal’s questions", none: "No new question.", empty: "Nobody is waiting on you",
    waiting: "Waiting for 8 days",
  },
};

export function homePreviewTests(url) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: preview home: six of seven onboarding steps read ${w.percent} and ${w.count}, with the month's figures`, async () => {
      const context = await launch(locale);
      try {
        const page = await newPage(context);
        await page.goto(`${url}/`);
        const onboarding = page.locator("[data-testid=onboarding]");
        await onboarding.getByText(w.percent, { exact: true }).waitFor();
        await onboarding.getByText(w.count, { exact: true }).waitFor();
        check((await onboarding.locator(".th-home-step-done").count()) === 6, "six steps are not done");
        check((await page.getByRole("progressbar").getAttribute("aria-valuenow")) === "86", "the bar is not at 86");
        await page.getByRole("link", { name: w.review }).waitFor();
        await page.getByText(w.month).waitFor();
        await page.getByText(w.recoup, { exact: false }).waitFor();
        check((await page.locator("tr[data-suggestion]").count()) === 5, "the five suggestions are not listed");
        await page.waitForTimeout(200);
        await homeShot(page, `home-preview-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);

    tests.push([`${locale}: preview inbox: sorted oldest first, a suggestion dismissed; requests: fetched and handled`, async () => {
      const context = await launch(locale);
      try {
        const page = await newPage(context);
        await page.goto(`${url}/inbox`);
        await page.getByText(w.five, { exact: true }).waitFor();
        await page.locator("[data-testid=review-panel]").waitFor();
        await inboxShot(page, `inbox-preview-${lang}`);
        await page.getByRole("button", { name: w.filter }).click();
        await page.getByRole("menuitemradio", { name: w.oldest }).click();
        const first = await page.locator("[data-review]").first().getAttribute("data-review");
        check(first === "sugg-keydate", `oldest first starts with ${first}`);
        await page.locator("[data-review=sugg-invoice]").click();
        await page.locator("[data-testid=review-panel]").getByRole("button", { name: w.dismiss, exact: true }).click();
        await page.getByText(w.dismissed).waitFor();
        await page.getByText(w.four, { exact: true }).waitFor();

        await page.goto(`${url}/requests`);
        await page.getByText(w.waiting).waitFor();
        await requestsShot(page, `requests-preview-${lang}`);
        await page.getByRole("button", { name: w.fetch }).click();
        await page.getByText(w.none).waitFor();
        // "View the email" opens the inbox on this request's own entry, not on the first one.
        await page.locator("[data-request=sugg-request]").getByRole("button", { name: w.seeMail }).click();
        await page.locator("[data-review=sugg-request].th-inbox-entry-on").waitFor();
        await page.goto(`${url}/requests`);
        await page.getByRole("button", { name: w.handled }).click();
        await page.getByText(w.accepted).waitFor();
        await page.getByText(w.empty, { exact: true }).waitFor();
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);
  }
  return tests;
}
