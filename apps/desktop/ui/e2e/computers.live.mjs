// Two computers of one label against the real commands and the loopback relay: the first invites
// from the computers page, the second joins from the welcome page with the twelve words (typed
// with odd spacing), waits through a busy relay's pause, and is let in once both screens show the
// same code; the first then changes its role and removes it. A report file the relay damaged
// reaches the second computer once it is right; until then the page says it is on its way. The
// contract view publishes the artist's page through the relay and copies its link. A relay that
// then serves the membership as it was before is refused.
import { join } from "node:path";
import { check } from "./browser.mjs";
import { failingCalls, openPage, startRelay, startServer } from "./live-harness.mjs";
import { tallShots } from "./corrections.live.mjs";

const shot = tallShots("computers");

const words = {
  fr: {
    person: "Pour qui est cet ordinateur ?", role: "Son rôle", add: "Ajouter un ordinateur", ready: "Douze mots prêts à lire à voix haute.",
    waiting: "En attente du nouvel ordinateur…", letIn: "Le laisser entrer", added: "Ordinateur ajouté.", changeRole: "Changer le rôle",
    readOnly: "Lecture seule", roleChanged: "Rôle modifié.", remove: "Retirer", removeConfirm: "Retirer cet ordinateur",
    removed: "Ordinateur retiré.", removedTag: "Retiré", thisOne: "Cet ordinateur", workspaceId: "Identifiant de l’espace de travail",
    joinLink: /Rejoignez-le avec douze mots/u, joinWords: "Les douze mots", next: "Continuer", compare: "Comparez ce code",
    busy: "Nos serveurs demandent d’attendre un peu.", joined: "Le label est sur cet ordinateur", open: "Ouvrir Tallyhand",
    publish: "Publier la page", published: "Page publiée.", copy: "Copier le lien", copied: "Lien copié.",
    older: "Nos serveurs ont fourni une liste des ordinateurs du label plus ancienne",
    onItsWay: "est encore en route depuis un autre ordinateur du label", again: "Réessayer",
  },
  en: {
    person: "Who is this computer for?", role: "Its role", add: "Add a computer", ready: "Twelve words ready to read aloud.",
    waiting: "Waiting for the new computer…", letIn: "Let it in", added: "Computer added.", changeRole: "Change the role",
    readOnly: "Read-only", roleChanged: "Role changed.", remove: "Remove", removeConfirm: "Remove this computer",
    removed: "Computer removed.", removedTag: "Removed", thisOne: "This computer", workspaceId: "Workspace ID",
    joinLink: /Join it with twelve words/u, joinWords: "The twelve words", next: "Continue", compare: "Compare this code",
    busy: "Our servers asked to wait a little.", joined: "The label is on this computer", open: "Open Tallyhand",
    publish: "Publish the page", published: "Page published.", copy: "Copy the link", copied: "Link copied.",
    older: "Our servers served an older list of the label’s computers",
    onItsWay: "is still on its way from another computer of the label", again: "Try again",
  },
};

// Zoé's contract at 15 % on the example report's first track.
async function labelWithContract(server, fixtures) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
  await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
  await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600011", "FRZ032600012"] });
  const tracks = (await server.read("catalogue.view")).tracks.map((track) => track.id);
  const added = await server.act("contracts.add", { artist: "Zoé", rate: 1500, advance_cents: 200000, advance_month: "2026-01", tracks, payees: [["Zoé", 10000]] });
  check(added.added === true, `contract: ${JSON.stringify(added)}`);
  return added.account;
}

// The words as a person types them: capitals, runs of blanks, a line break.
const oddly = (list) => "  " + list.map((word, i) => (i % 3 === 0 ? word.toUpperCase() : word) + (i === 5 ? "\n" : i % 2 ? "   " : " ")).join("");

export function computerTests(program, fixtures) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];
    tests.push([`${locale}: a second computer joins with twelve words, is let in, gets another role and is removed; the contract view publishes`, async () => {
      const relay = await startRelay(program);
      const options = ["--relay", relay.url, "--relay-trust-anchor", relay.anchor];
      const a = await startServer(program, undefined, options);
      const b = await startServer(program, undefined, options);
      const opened = [];
      try {
        const account = await labelWithContract(a, fixtures);
        const first = await openPage(a, locale);
        opened.push(first.context);
        await first.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: a.url });
        const pa = first.page;
        await pa.goto(`${a.url}/settings/computers`);
        await pa.getByText(w.workspaceId).waitFor();
        await pa.getByText(w.thisOne).first().waitFor();
        await shot(pa, `1-alone-${lang}`);
        await pa.getByLabel(w.person).fill("Béa");
        await pa.getByRole("button", { name: w.add }).click();
        await pa.locator(".th-toast", { hasText: w.ready }).waitFor();
        await pa.locator(".th-word-text").nth(11).waitFor();
        const invite = await pa.locator(".th-word-text").allTextContents();
        check(invite.length === 12, `the invitation shows ${invite.length} words`);
        await pa.getByText(w.waiting).waitFor();
        await shot(pa, `2-invite-words-${lang}`);

        // The second computer: a busy relay answers its first poll.
        const second = await openPage(b, locale, failingCalls(["/__invoke/join_finish"], "relay_busy", 1));
        opened.push(second.context);
        const pb = second.page;
        await pb.clock.install();
        await pb.goto(`${b.url}/`);
        await pb.waitForURL(`${b.url}/welcome`);
        await pb.getByRole("button", { name: w.joinLink }).click();
        await pb.getByLabel(w.joinWords).fill(oddly(invite));
        await shot(pb, `join-1-words-${lang}`);
        await pb.getByRole("button", { name: w.next }).click();
        await pb.getByRole("heading", { name: w.compare }).waitFor();
        const shownCode = (await pb.locator(".th-welcome-code").textContent()).trim();
        check(/^([0-9a-f]{4} ){7}[0-9a-f]{4}$/u.test(shownCode), `the code is shown as ${shownCode}`);
        await pb.clock.runFor(2_600);
        await pb.getByText(w.busy).waitFor();
        await shot(pb, `join-2-busy-${lang}`);

        // Both screens show the same code; the first lets it in.
        await pa.locator("[data-join-code]").waitFor({ timeout: 15_000 });
        const asked = await pa.locator("[data-join-code]").textContent();
        check(asked.includes(shownCode), `the first computer shows "${asked}", the second "${shownCode}"`);
        await shot(pa, `3-invite-code-${lang}`);
        await pa.getByRole("button", { name: w.letIn }).click();
        await pa.locator(".th-toast", { hasText: w.added }).waitFor();

        // During the pause the second computer does not ask; after it, it joins.
        await pb.clock.runFor(10_000);
        check(await pb.getByText(w.busy).isVisible(), "the busy text went away during the pause");
        await pb.clock.fastForward(60_000);
        await pb.clock.runFor(2_600);
        await pb.getByRole("heading", { name: w.joined }).waitFor({ timeout: 30_000 });
        await shot(pb, `join-3-done-${lang}`);
        check((await b.cmd("my_role")) === "staff", "the second computer's role");

        // A corrected report whose files the relay damaged: refused on the second computer, whose
        // page says a file is on its way, and shown once the relay gives the files right.
        const { workspace_id: shared } = await a.cmd("sync_health");
        await a.act("reports.import", {
          id: "report-example-2", name: "example-format-corrected.csv", path: join(fixtures, "example-format-corrected.csv"),
          replaces: "report-example-1",
        });
        await a.cmd("sync_now");
        check((await relay.flipBlobs(shared)) > 0, "the relay damaged its files");
        await b.cmd("sync_now");
        await pb.goto(`${b.url}/catalogue`);
        const waiting = pb.getByTestId("missing-file");
        await waiting.getByText(w.onItsWay).waitFor();
        await shot(pb, `join-4-file-on-its-way-${lang}`);
        await relay.flipBlobs(shared);
        await waiting.getByRole("button", { name: w.again }).click();
        await waiting.waitFor({ state: "detached" });
        await shot(pb, `join-5-file-arrived-${lang}`);

        // The list, a new role, the removal.
        const row = pa.locator(".th-computers-row", { hasText: "Béa" });
        await row.waitFor();
        await shot(pa, `4-two-computers-${lang}`);
        await row.getByLabel(w.changeRole).selectOption("read_only");
        await pa.locator(".th-toast", { hasText: w.roleChanged }).waitFor();
        await b.cmd("sync_now");
        check((await b.cmd("my_role")) === "read_only", "the second computer's role after the change");
        await row.getByRole("button", { name: w.remove, exact: true }).click();
        await shot(pa, `5-remove-warning-${lang}`);
        await row.getByRole("button", { name: w.removeConfirm }).click();
        await pa.locator(".th-toast", { hasText: w.removed }).waitFor();
        await row.getByText(w.removedTag).waitFor();
        await shot(pa, `6-removed-${lang}`);
        const listed = await a.cmd("list_devices");
        check(listed.length === 2 && listed.filter((entry) => entry.removed).length === 1, `devices: ${JSON.stringify(listed)}`);

        // The contract view publishes through the relay and copies the link.
        await pa.goto(`${a.url}/contracts/${account}`);
        await pa.getByRole("button", { name: w.publish }).click();
        await pa.locator(".th-toast", { hasText: w.published }).waitFor();
        const link = (await pa.locator("[data-portal-link]").textContent()).trim();
        check(/\/p\/[0-9a-f]{32}#[0-9a-f]{64}$/u.test(link), `the link ${link}`);
        await pa.getByRole("button", { name: w.copy }).click();
        await pa.locator(".th-toast", { hasText: w.copied }).waitFor();
        check((await pa.evaluate(() => navigator.clipboard.readText())) === link, "the clipboard holds another text");
        await shot(pa, `7-portal-published-${lang}`);
        check(pa.problems.length === 0, pa.problems.join("\n"));

        // The relay serves the membership as it was before the new role: refused, nothing shown
        // of it, and the page says why.
        const { workspace_id: workspace } = await a.cmd("sync_health");
        check((await relay.keepLinks(workspace, 2)) === 2, "the relay cut the chain");
        await pa.goto(`${a.url}/settings/computers`);
        await pa.getByRole("alert").getByText(w.older).waitFor();
        check((await pa.locator(".th-computers-row", { hasText: "Béa" }).count()) === 0, "the older list is shown");
        await shot(pa, `8-older-membership-${lang}`);
        const refused = await a.cmd("sync_now").then((value) => JSON.stringify(value), (error) => error.message);
        check(refused.includes("membership_problem"), `the round on the older membership: ${refused}`);
      } finally {
        for (const context of opened) await context.close();
        await a.stop();
        await b.stop();
        await relay.stop();
      }
    }]);
  }
  tests.push(["fr-FR: with the invitation's words on screen and the relay stalled, the page asks one question at a time and the other pages open meanwhile", async () => {
    const w = words.fr;
    const relay = await startRelay(program);
    const options = ["--relay", relay.url, "--relay-trust-anchor", relay.anchor];
    const a = await startServer(program, undefined, options);
    const opened = [];
    try {
      await labelWithContract(a, fixtures);
      const first = await openPage(a, "fr-FR");
      opened.push(first.context);
      const pa = first.page;
      await pa.goto(`${a.url}/settings/computers`);
      await pa.getByLabel(w.person).fill("Béa");
      await pa.getByRole("button", { name: w.add }).click();
      await pa.locator(".th-word-text").nth(11).waitFor();
      await pa.getByText(w.waiting).waitFor();

      // The polls while the relay answers nothing: never two at once.
      let asking = 0;
      let most = 0;
      let asked = 0;
      const isPoll = (request) => request.url().includes("/__invoke/invite_waiting");
      pa.on("request", (request) => {
        if (!isPoll(request)) return;
        asked += 1;
        asking += 1;
        most = Math.max(most, asking);
      });
      const answered = (request) => {
        if (isPoll(request)) asking -= 1;
      };
      pa.on("requestfinished", answered);
      pa.on("requestfailed", answered);
      check((await relay.stall(true)) === "ok", "the relay stalls");
      const stalledAt = Date.now();

      // Other pages of the same computer, opened meanwhile, come within a page's wait.
      const other = await openPage(a, "fr-FR");
      opened.push(other.context);
      for (const path of ["/", "/reports", "/catalogue", "/statements"]) {
        const start = Date.now();
        await other.page.goto(`${a.url}${path}`);
        await other.page.waitForLoadState("networkidle");
        const took = Date.now() - start;
        check(took < 8_000, `${path} took ${took} ms with the relay stalled`);
      }
      const start = Date.now();
      check((await a.cmd("my_role")) === "owner", "my_role with the relay stalled");
      check(Date.now() - start < 3_000, `my_role took ${Date.now() - start} ms with the relay stalled`);
      // The words stay on screen through a few polls.
      const left = 15_000 - (Date.now() - stalledAt);
      if (left > 0) await pa.waitForTimeout(left);
      check(await pa.locator(".th-word-text").nth(11).isVisible(), "the words went away while the relay stalled");
      check(asked >= 2 && most === 1, `the page asked ${asked} times, at most ${most} at once`);
      await shot(pa, "9-invite-words-relay-stalled-fr");

      check((await relay.stall(false)) === "ok", "the relay answers again");
      check((await a.cmd("list_devices")).length === 1, "the list once the relay answers");
      check(pa.problems.length === 0, pa.problems.join("\n"));
    } finally {
      for (const context of opened) await context.close();
      await a.stop();
      await relay.stop();
    }
  }]);
  return tests;
}
