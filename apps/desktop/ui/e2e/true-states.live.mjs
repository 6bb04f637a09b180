// States that match the workspace, against the real operations: the sidebar never says there is
// nothing to review while lines stop the period's statements, and the lines page writes the
// period with the label every other page gives it.
import { join } from "node:path";
import { check } from "./browser.mjs";
import { tallShots } from "./corrections.live.mjs";
import { openPage, startServer } from "./live-harness.mjs";

const frameShot = tallShots("frame");
const linesShot = tallShots("lines");
const nb = "\u00a0";

const words = {
  fr: {
    nothing: "Rien à traiter", blocking: (count) => `${count} lignes bloquent les relevés`,
    linesOf: (count) => `${count} lignes bloquent les relevés de la période janv. 2026 → juin 2026`, spelled: "janvier à juin 2026",
    period: `Période en cours${nb}: janv. 2026 → juin 2026`,
  },
  en: {
    nothing: "Nothing to review", blocking: (count) => `${count} lines stop the statements`,
    linesOf: (count) => `${count} lines stop the statements for Jan 2026 → Jun 2026`, spelled: "January to June 2026",
    period: "Current period: Jan 2026 → Jun 2026",
  },
};

// The example report, none of its tracks in the catalogue yet: its lines stop the period's
// statements. Their count.
async function linesStopping(server, fixtures) {
  await server.found();
  await server.act("rows.put", { act: "label.name", changes: [{ table: "setting", row: "label.name", groups: { value: { v: "Disques Lumière" } } }] });
  await server.act("label.currency", { currency: "EUR" });
  await server.act("reports.import", { id: "report-example-1", name: "example-format.csv", path: join(fixtures, "example-format.csv"), replaces: null });
  const gate = (await server.read("statements.overview")).gate;
  const count = gate.find((item) => item.code === "unmatched" && item.level === "blocker")?.count;
  check(count > 1, `gate: ${JSON.stringify(gate)}`);
  return count;
}

export function trueStateTests(program, fixtures) {
  const tests = [];
  for (const locale of ["fr-FR", "en-US"]) {
    const lang = locale.slice(0, 2);
    const w = words[lang];

    tests.push([`${locale}: while lines stop the statements the sidebar says so, not "nothing to review"`, async () => {
      const server = await startServer(program);
      try {
        const count = await linesStopping(server, fixtures);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/`);
        const side = page.locator(".th-account-lines");
        await side.getByText(w.period).waitFor();
        await side.getByText(w.blocking(count), { exact: true }).waitFor();
        check((await side.getByText(w.nothing).count()) === 0, "the sidebar says there is nothing to review");
        await frameShot(page, `sidebar-lines-blocking-${lang}`);

        // Once the tracks are known nothing stops the lines, and nothing is to review.
        await server.act("catalogue.add_tracks", { isrcs: ["FRZ032600011", "FRZ032600012"] });
        await page.reload();
        await side.getByText(w.nothing, { exact: true }).waitFor();
        check((await page.getByTestId("lines-blocking").count()) === 0, "lines still said to stop the statements");
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);

    tests.push([`${locale}: the lines page names the period by its label`, async () => {
      const server = await startServer(program);
      try {
        const count = await linesStopping(server, fixtures);
        const { context, page } = await openPage(server, locale);
        await page.goto(`${server.url}/statements/lines`);
        await page.getByText(w.linesOf(count)).waitFor();
        check((await page.getByRole("main").getByText(w.spelled).count()) === 0, "the period is spelled out");
        await linesShot(page, `lines-period-label-${lang}`);
        check(page.problems.length === 0, page.problems.join("\n"));
        await context.close();
      } finally {
        await server.stop();
      }
    }]);
  }
  return tests;
}
