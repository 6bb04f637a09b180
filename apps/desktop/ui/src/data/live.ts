// The data layer inside the program: one method per kind of data, each reading operations
// through `read` (and a few commands) and shaping the answers into the pages' records.

import { invokeCommand, readOp } from "../bridge/bridge";
import { countryName as countryNameOf, localDate, money, today as todayText, utcDateOfSeconds } from "../format/format";
import { dictionary } from "../i18n/dictionary";
import { pageLanguage, type Language } from "../i18n/language";
import { gateItem, type Check } from "./gate";
import { suggestions as readSuggestions, type Source } from "./suggestions";
import { pair, same, type GateItem, type MailboxState, type TextPair, type WorkspaceSummary } from "./types";

type Json = Record<string, unknown>;
const isText = (value: unknown): value is string => typeof value === "string";
const asObject = (value: unknown): Json => (typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : {});
const asList = (value: unknown): Json[] => (Array.isArray(value) ? value.map(asObject) : []);
const num = (value: unknown, fallback = 0) => (typeof value === "number" ? value : fallback);

export interface Backend extends Source {
  command: <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
  today: () => string;
  language: () => Language;
}

export const liveBackend: Backend = {
  read: (name, args) => readOp(name, args ?? {}),
  command: (name, args) => invokeCommand(name, args ?? {}),
  today: () => todayText(),
  language: () => pageLanguage(),
};

async function orElse<T>(promise: Promise<T>, fallback: T): Promise<T> {
  try {
    return await promise;
  } catch {
    return fallback;
  }
}

// The mailbox worker's state word as the pages draw it.
export function mailStateWord(state: unknown): MailboxState {
  if (state === "up_to_date") return "up_to_date";
  if (state === "sign_in_refused") return "refused";
  if (state === "offline" || state === "stopped" || state === "failed") return "offline";
  return "reading";
}

function groupOf(row: Json, name: string): Json {
  return asObject(asObject(row.groups)[name] ?? row[name]);
}

function rowId(row: Json): string {
  return isText(row.id) ? row.id : isText(row.row) ? row.row : "";
}

function ymdOf(text: string): [number, number, number] {
  const [year, month, day] = text.split("-").map(Number);
  return [year, month, day];
}

function monthsOf(from: unknown, to: unknown): string {
  if (!isText(from) || !isText(to) || !from || !to) return "";
  return from === to ? from : `${from} → ${to}`;
}

function shapeFormat(format: Json) {
  return {
    distributor: format.distributor,
    amount: format.amount,
    currency: format.currency,
    currencyColumn: format.currency_column,
    id: format.id,
    taughtOn: typeof format.taught_at_ms === "number" ? localDate(format.taught_at_ms) : null,
  };
}

function withGate<T extends Json>(answer: T, period: unknown): T & { gate: GateItem[] } {
  const span = asObject(period);
  const from = isText(span.from) ? span.from : "";
  const to = isText(span.to) ? span.to : "";
  return { ...answer, gate: asList(answer.gate).map((check) => gateItem(check as unknown as Check, { from, to })) };
}

function channelPair(channel: unknown): TextPair {
  const word = isText(channel) ? channel : "";
  const known = dictionary.fr.work.channels as Record<string, string>;
  return word in known ? pair((t) => (t.work.channels as Record<string, string>)[word]) : same(word);
}

function territoryPair(territory: unknown, country: string): TextPair {
  const word = isText(territory) ? territory : "";
  if (word === "home") {
    const code = country || "FR";
    return pair((_t, language) => countryNameOf(language, code));
  }
  if (word === "export") return pair((t) => t.work.territories.export);
  return same(word);
}

function shapeStatement(statement: unknown, label: unknown) {
  if (statement === null || statement === undefined) return null;
  const country = asObject(label).country;
  const object = asObject(statement);
  return {
    ...object,
    breakdown: asList(object.breakdown).map((row) => ({
      ...row,
      channel: channelPair(row.channel),
      territory: territoryPair(row.territory, isText(country) ? country : ""),
    })),
  };
}

function shapeContract(row: Json) {
  const minimum = num(row.minimum);
  return {
    account: row.account,
    name: row.name,
    kind: same(isText(row.reference) ? row.reference : ""),
    ...(row.signed === null || row.signed === undefined ? {} : { signed: row.signed }),
    rate: num(row.rate),
    share: typeof row.share === "number" ? row.share : null,
    unrecouped: row.unrecouped,
    payees: row.payees,
    points: row.kind === "points",
    profitSplit: row.kind === "profit_split",
    paidFrom: row.paid_from,
    tracks: Array.isArray(row.tracks) ? row.tracks : [],
    clauses: [],
    deal: row.deal,
    version: row.version,
    rates: Array.isArray(row.rates) ? row.rates : [],
    step: row.step ?? null,
    reductions: Array.isArray(row.reductions) ? row.reductions : [],
    minimum,
    accountMinimum: typeof row.account_minimum === "number" ? row.account_minimum : typeof row.accountMinimum === "number" ? row.accountMinimum : minimum,
    sharedWith: row.shared_with ?? row.sharedWith,
    ledger: Array.isArray(row.ledger) ? row.ledger : [],
    versions: Array.isArray(row.versions) ? row.versions : [],
    fits: row.fits === undefined ? true : row.fits,
  };
}

export type FileSource = { suggestion: string } | { path?: string; name?: string };

function sourceArgs(source: FileSource): Json {
  if ("suggestion" in source) return { suggestion: source.suggestion };
  if (!source.path) throw new Error("no_file");
  return { path: source.path };
}

// The checks of a recognised report, in order.
export function importChecks(answer: Json) {
  const totals = asList(answer.totals);
  const single = totals.length === 1 ? totals[0] : undefined;
  const currency = single && isText(single.currency) ? single.currency : "EUR";
  const checks: { level: string; text: TextPair }[] = [];
  const hidden = answer.hidden_rows !== undefined && answer.hidden_rows !== null ? asObject(answer.hidden_rows) : null;
  if (answer.total_check === "matches" && single && hidden?.explains_total !== true) checks.push({ level: "ok", text: pair((t) => t.importer.totalMatches) });
  if (hidden) {
    // What the sheet hides, in words, and whether the file's total is then explained.
    const count = num(hidden.count);
    const filtered = hidden.filter === true;
    const visibleTotal = filtered && hidden.total_visible_only === true;
    checks.push({
      level: hidden.explains_total === true || hidden.left_out === true ? "ok" : "warning",
      text: pair((t) => {
        const what = visibleTotal ? t.mapping.hiddenByFilterTotal(count) : filtered ? t.mapping.hiddenByFilter(count) : t.mapping.hiddenInFile(count);
        return `${what} ${hidden.left_out === true ? t.mapping.hiddenLeftOut(count) : t.mapping.hiddenImported(count)}`;
      }),
    });
  }
  if (answer.total_check === "not_stated") checks.push({ level: "warning", text: pair((t) => t.importer.totalNotStated) });
  if (answer.total_check === "several_currencies") checks.push({ level: "warning", text: pair((t) => t.importer.totalSeveralCurrencies) });
  const leftOut = num(answer.total_rows_left_out);
  if (leftOut > 0) checks.push({ level: "ok", text: pair((t) => t.importer.totalRowsLeftOut(leftOut)) });
  const summary = asList(answer.summary_rows);
  if (summary.length > 0) {
    checks.push({
      level: "warning",
      text: pair((t, language) =>
        t.importer.summaryRows(summary.map((row) => t.importer.summaryRow(num(row.row), money(language, num(row.net), currency))).join(", ")),
      ),
    });
  }
  if (answer.uncertain_numbers === true) checks.push({ level: "warning", text: pair((t) => t.importer.uncertainNumbers) });
  const personal = num(answer.personal_columns);
  if (personal > 0) checks.push({ level: "ok", text: pair((t) => t.importer.personal(personal)) });
  const others = num(answer.other_tables);
  if (others > 0) checks.push({ level: "warning", text: pair((t) => t.importer.otherTables(others)) });
  // The file's own total, when it states one for a single currency.
  const total = single && typeof answer.file_total === "number" ? answer.file_total : undefined;
  return { checks, currency, total };
}

export function shapeImportPreview(answer: Json, sourceName: string | undefined) {
  const file = isText(answer.file) ? answer.file : sourceName ?? "";
  if (answer.recognised !== true) {
    return {
      unknown: true as const,
      file,
      rows: answer.rows,
      headers: Array.isArray(answer.headers) ? answer.headers : [],
      tables: answer.tables,
      table: answer.table,
      noTable: answer.no_table === true,
      noMoney: answer.no_money === true,
    };
  }
  const { checks, currency, total } = importChecks(answer);
  const fields = dictionary.fr.importer.fields as Record<string, string>;
  const shaped: Json = {
    file,
    distributor: isText(answer.distributor) ? answer.distributor : "",
    currency,
    rows: answer.rows,
    total,
    lines: answer.lines,
    columns: asList(answer.columns).map((column) => {
      const role = isText(column.ours) ? column.ours : isText(column.role) ? column.role : "";
      return {
        theirs: column.theirs,
        ours: role in fields ? pair((t) => (t.importer.fields as Record<string, string>)[role]) : same(role),
        sample: column.sample,
      };
    }),
    checks,
    asksMonth: answer.asks_month === true,
    tables: answer.tables,
    table: answer.table,
    problem: answer.problem,
    formats: asList(answer.formats).map((format) => {
      const { id: _id, taughtOn: _taught, ...rest } = shapeFormat(format);
      return rest;
    }),
  };
  if (answer.duplicate !== undefined && answer.duplicate !== null) shaped.duplicate = answer.duplicate;
  if (answer.issued_period !== undefined && answer.issued_period !== null) shaped.issuedPeriod = answer.issued_period;
  if (Array.isArray(answer.issued_periods)) shaped.issuedPeriods = answer.issued_periods;
  if (answer.hidden_rows !== undefined && answer.hidden_rows !== null) shaped.hiddenRows = answer.hidden_rows;
  if (answer.total_explained !== undefined && answer.total_explained !== null) shaped.totalExplained = answer.total_explained;
  // The cells the format cannot read, and the taught format, which the label may teach again.
  if (Array.isArray(answer.cells)) {
    shaped.cells = answer.cells;
    shaped.cellCount = typeof answer.count === "number" ? answer.count : answer.cells.length;
  }
  if (isText(answer.format)) shaped.format = answer.format;
  if (typeof answer.file_total === "number") shaped.fileTotal = answer.file_total;
  if (asList(answer.totals).length === 1) shaped.linesTotal = asList(answer.totals)[0].net;
  return shaped;
}

export function shapeMappingPreview(answer: Json) {
  if (answer.ok !== true) {
    // A refused preview of a sheet that hides rows says so, for the page to ask about them.
    const { hidden_rows: hidden, ...refused } = answer;
    return hidden !== undefined && hidden !== null ? { ...refused, hiddenRows: hidden } : refused;
  }
  return {
    ok: true,
    lines: answer.lines,
    first: answer.first,
    totals: answer.totals,
    fileTotal: answer.file_total,
    totalCheck: answer.total_check,
    totalRowsLeftOut: answer.total_rows_left_out,
    summaryRows: Array.isArray(answer.summary_rows) ? answer.summary_rows : [],
    skipped: answer.skipped,
    territoryUnknown: answer.territory_unknown,
    personal: answer.personal,
    uncertainNumbers: answer.uncertain_numbers,
    numberExample: answer.number_example ?? null,
    hiddenRows: answer.hidden_rows ?? null,
    months: answer.months ?? null,
  };
}

export function shapeSettings(mailboxes: Json, aiKey: boolean, backup: Json | null, settingRows: Json[], aiProblem: string | null = null) {
  const capRow = settingRows.find((row) => rowId(row) === "ai.monthly_cap_micro_dollars");
  const capValue = capRow ? groupOf(capRow, "value").v : undefined;
  const capMicro = typeof capValue === "number" ? capValue : 10_000_000;
  const cents = (micro: unknown) => Math.round(num(micro) / 10_000);
  const list = asList(mailboxes.mailboxes ?? mailboxes.items ?? (Array.isArray(mailboxes) ? mailboxes : []));
  const address = (row: Json) => (isText(row.address) ? row.address : String(row.id ?? ""));
  return {
    aiMailboxes: list.filter((row) => row.ai === true).map(address),
    aiCap: cents(capMicro),
    aiSpent: cents(mailboxes.ai_spent_micro_dollars),
    sendFrom: null,
    devices: [],
    lastBackup: backup && typeof backup.created === "number" ? utcDateOfSeconds(backup.created) : null,
    aiKey,
    aiProblem: aiKey ? null : aiProblem,
    aiWaiting: mailboxes.ai_waiting,
    aiDone: mailboxes.ai_done,
    aiErrors: mailboxes.ai_errors,
    mailStats: list.map((row) => ({
      id: row.id,
      address: address(row),
      ai: row.ai === true,
      aiAsksAgain: row.ai_asks_again === true,
      messages: row.messages,
      admin: row.admin,
      files: row.files,
    })),
    backupFolder: backup?.folder,
  };
}

// The stored answer is the value "v" of the setting's group "value".
export function shapeFeedback(row: unknown) {
  const group = groupOf(asObject(row), "value");
  const value = "v" in group ? asObject(group.v) : group;
  if (row === null || row === undefined || Object.keys(value).length === 0) return null;
  return {
    answer: value.answer ?? null,
    words: isText(value.words) ? value.words : "",
    sent: value.sent === true,
    kept: value.kept === true,
  };
}

export function makeCore(backend: Backend) {
  const { read, command } = backend;
  const core = {
    async workspace(): Promise<WorkspaceSummary> {
      const [label, rows, states] = await Promise.all([
        read<Json>("settings.label"),
        read<unknown>("rows.list", { table: "mailbox" }),
        orElse(command<Record<string, string>>("mail_states"), {}),
      ]);
      const list = Array.isArray(rows) ? asList(rows) : asList(asObject(rows).rows);
      return {
        name: isText(label.name) ? label.name : "",
        example: false,
        currency: isText(label.currency) ? label.currency : "",
        country: isText(label.country) ? label.country : "",
        periodMonths: num(label.period_months ?? label.periodMonths, 6),
        needsUpdate: label.needs_update === true || label.needsUpdate === true,
        mailboxes: list.map((row) => {
          const id = rowId(row);
          const address = groupOf(row, "identity").address;
          return { id, address: isText(address) ? address : id, state: mailStateWord(asObject(states)[id]) };
        }),
      };
    },
    labelSettings: () => read("settings.label"),
    suggestions: (status = "open") => readSuggestions(backend, status, backend.language()),
    async agenda() {
      const answer = await read<unknown>("agenda.due", { today: backend.today() });
      return (Array.isArray(answer) ? asList(answer) : asList(asObject(answer).items)).map((item) => ({
        row: item.row,
        kind: item.kind === "option_deadline" || item.kind === "term_end" ? item.kind : "custom",
        label: item.label,
        date: item.date,
        daysLeft: item.days_left,
        stage: item.stage,
      }));
    },
    async statementRun() {
      const answer = await read<Json | null>("statements.overview", {});
      if (answer === null || answer === undefined) return null;
      const shaped = withGate(answer, answer.period);
      return { ...shaped, reports: asList(answer.reports).map((report) => ({ ...report, months: monthsOf(report.from, report.to) })) };
    },
    async statement(account: string) {
      const [statement, label] = await Promise.all([read("statements.account", { account }), read("settings.label")]);
      return shapeStatement(statement, label);
    },
    async statementById(statement: string) {
      const [answer, label] = await Promise.all([read("statements.account", { statement }), read("settings.label")]);
      return shapeStatement(answer, label);
    },
    issuedPeriods: () => read("statements.periods"),
    // A refused preview (not issued, imported, ...) is answered as {problem: code}.
    async correction(run: string): Promise<Json> {
      let answer: Json;
      try {
        answer = await read<Json>("corrections.preview", { run });
      } catch (failure) {
        const code = (failure as { code?: unknown }).code;
        if (typeof code === "string" && code !== "unknown") return { problem: code };
        throw failure;
      }
      if ("problem" in answer) return answer;
      return withGate(answer, answer.period);
    },
    async reports() {
      const answer = await read<unknown>("reports.view");
      return (Array.isArray(answer) ? asList(answer) : asList(asObject(answer).reports)).map((report) => ({
        id: report.id,
        distributor: report.distributor,
        file: report.name,
        months: monthsOf(report.from, report.to),
        currency: report.currency,
        net: report.net,
        rows: report.rows,
        imported: "",
        removable: report.removable,
      }));
    },
    async formats() {
      const answer = await read<unknown>("reports.formats");
      return (Array.isArray(answer) ? asList(answer) : asList(asObject(answer).formats)).map(shapeFormat);
    },
    async importPreview(source: FileSource, table?: number) {
      const args = sourceArgs(source);
      if (table !== undefined) args.table = table;
      const answer = await read<Json>("reports.inspect", args);
      return shapeImportPreview(answer, "name" in source ? source.name : undefined);
    },
    async mappingSheet(source: FileSource, options: { table?: number; headerRow?: number; taughtAgain?: string } = {}) {
      const args = sourceArgs(source);
      if (options.table !== undefined) args.table = options.table;
      if (options.headerRow !== undefined) args.header_row = options.headerRow;
      if (options.taughtAgain !== undefined) args.taught_again = options.taughtAgain;
      const answer = await read<Json>("reports.mapping", args);
      const { header_row, header_rows, date_column, no_money, ...rest } = answer;
      return { ...rest, headerRow: header_row, headerRows: header_rows, dateColumn: date_column ?? null, noMoney: no_money === true };
    },
    async mappingPreview(source: FileSource, choices: unknown) {
      const args = "suggestion" in source ? { suggestion: source.suggestion } : { path: source.path };
      return shapeMappingPreview(await read<Json>("reports.mapping_preview", { ...args, choices }));
    },
    async contracts() {
      const answer = await read<unknown>("contracts.view");
      return (Array.isArray(answer) ? asList(answer) : asList(asObject(answer).contracts)).map(shapeContract);
    },
    async catalogue() {
      const answer = await read<Json>("catalogue.view");
      return { tracks: answer.tracks, found: answer.found, noCode: answer.no_code };
    },
    linesToMatch: () => read("lines.view"),
    archive: () => read("statements.archive"),
    async history(filter: Json = {}) {
      const answer = await read<unknown>("history.list", { ...filter, limit: 100 });
      return (Array.isArray(answer) ? asList(answer) : asList(asObject(answer).entries)).map((entry) => ({
        op: entry.op,
        at: typeof entry.at_ms === "number" ? new Date(entry.at_ms).toISOString() : "",
        device: entry.device,
        act: entry.act,
        rows: entry.rows,
      }));
    },
    async settings() {
      const month = new Date().toISOString().slice(0, 7);
      const [mailboxes, aiKey, aiProblem, backup, rows] = await Promise.all([
        read<Json>("mailboxes.view", { month }),
        orElse(command<boolean>("ai_key_state"), false),
        orElse(command<string | null>("ai_key_problem"), null),
        orElse(command<Json | null>("last_backup"), null),
        read<unknown>("rows.list", { table: "setting" }),
      ]);
      return shapeSettings(
        asObject(mailboxes),
        aiKey === true,
        backup ? asObject(backup) : null,
        Array.isArray(rows) ? asList(rows) : asList(asObject(rows).rows),
        typeof aiProblem === "string" ? aiProblem : null,
      );
    },
    async feedback(period: string) {
      try {
        return shapeFeedback(await read("rows.get", { table: "setting", row: `feedback.${period}` }));
      } catch {
        return null;
      }
    },
    yearReport: (year?: number) => read("yearly.report", year === undefined ? { today: backend.today() } : { year, today: backend.today() }),
    portals: () => read("portal.view"),
    requests: () => read("requests.view", { today: backend.today() }),
    role: () => command<string>("my_role"),
    recoupment: () => read("recoupment.view", { today: backend.today() }),
    month: () => read("month.view", { today: backend.today() }),
    onboarding: () => read("onboarding.status"),
    async reconcile(options: { from: string; to: string; currency: string; path?: string }) {
      if (!options.path) return { ready: false, unreadable: true };
      return read("reconciliation.run", {
        from: options.from,
        to: options.to,
        currency: options.currency,
        path: options.path,
        language: backend.language(),
        made_on: ymdOf(backend.today()),
      });
    },
    async historyPreview(path?: string) {
      if (!path) return { statements: [], problems: [{ code: "unreadable" }] };
      return read("history.preview", { path, today: backend.today() });
    },
  };
  return core;
}

export type Core = ReturnType<typeof makeCore>;
export type CoreMethod = keyof Core;

export const liveCore: Core = makeCore(liveBackend);
