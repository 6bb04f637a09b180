// The computers page in preview mode, on the sample computers: the owner sees a role select and a
// remove button on the others, the removal asks first, the invitation shows the example words
// with their tag and closes again.
import { check, launch, newPage } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";

const shot = tallShots("computers");

const words = {
  fr: { thisOne: "Cet ordinateur", changeRole: "Changer le rôle", remove: "Retirer", warning: "On ne peut pas revenir en arrière.", cancel: "Annuler", add: "Ajouter un ordinateur", example: "Mots d’exemple", close: "Fermer", id: "Identifiant de l’espace de travail" },
  en: { thisOne: "This computer", changeRole: "Change the role", remove: "Remove", warning: "This can’t be undone.", cancel: "Cancel", add: "Add a computer", example: "Example words", close: "Close", id: "Workspace ID" },
};

export function computerPreviewTests(url) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];
    tests.push([`${locale}: preview computers: the sample list, a removal asked and cancelled, example words`, async () => {
      const context = await launch(locale);
      try {
        const page = await newPage(context);
        await page.goto(`${url}/settings/computers`);
        await page.getByText(w.id).waitFor();
        check((await page.locator(".th-computers-row").count()) === 3, "three sample computers");
        check((await page.getByLabel(w.changeRole).count()) === 3, "the owner changes every row");
        check((await page.getByRole("button", { name: w.remove, exact: true }).count()) === 2, "a remove button on the two others");
        await shot(page, `preview-list-${lang}`);
        await page.getByRole("button", { name: w.remove, exact: true }).first().click();
        await page.getByText(w.warning).waitFor();
        await page.getByRole("button", { name: w.cancel }).click();
        await page.getByText(w.warning).waitFor({ state: "detached" });
        await page.getByRole("button", { name: w.add }).click();
        await page.getByText(w.example, { exact: true }).waitFor();
        check((await page.locator(".th-word-text").count()) === 12, "twelve example words");
        await shot(page, `preview-invite-${lang}`);
        await page.getByRole("button", { name: w.close }).click();
        await page.getByRole("button", { name: w.add }).waitFor();
        check(page.problems.length === 0, page.problems.join("\n"));
      } finally {
        await context.close();
      }
    }]);
  }
  return tests;
}
