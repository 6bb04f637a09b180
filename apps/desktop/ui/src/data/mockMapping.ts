// The preview's report teaching: two sample tables of a ZIP archive (a small video-earnings
// table, and a sales table under a title, an account and an empty row, with a refund, a "Total"
// row and a transfer fee after it), their sheets, and a check of the label's choices that answers
// as the core does.

type Choices = {
  distributor: string;
  table: number | null;
  header_row: number;
  columns: Record<string, number>;
  date_format: string;
  sale_month?: string | null;
  currency?: string | null;
  refunds?: string[] | null;
  net_of_distributor_fee: boolean;
  after_distributor_splits: boolean;
  decimal?: string;
};

export const sampleArchive = "releves-2026-T1.zip";

const videos = [
  ["Period", "ISRC", "Views", "Revenue"],
  ["2026-03", "FRX122600001", "5400", "2.70"],
  ["2026-03", "FRX122600002", "1200", "0.60"],
];

const sales = [
  ["Relevé des ventes — T1 2026"],
  ["Compte", "LBL-0042"],
  [],
  ["Period", "Territory", "Store", "Sale type", "Title", "Artist", "ISRC", "Units", "Net", "Gross"],
  ["03/2026", "FR", "Spotify", "Stream", "Marée basse", "Lune Rousse", "FRX122600001", "1200", "4.80", "6.857"],
  ["03/2026", "BE", "Deezer", "Stream", "Phare", "Lune Rousse", "FRX122600002", "300", "1.20", "1.714"],
  ["03/2026", "FR", "iTunes", "Download", "Été indien", "Les Tilleuls", "FRX122600003", "4", "3.96", "5.657"],
  ["04/2026", "FR", "Spotify", "Stream", "Marée basse", "Lune Rousse", "FRX122600001", "1500", "6.00", "8.571"],
  ["04/2026", "US", "Apple Music", "Stream", "Nuit blanche", "Orage", "FRX122600004", "800", "3.20", "4.571"],
  ["04/2026", "FR", "iTunes", "Refund", "Été indien", "Les Tilleuls", "FRX122600003", "1", "0.99", "1.414"],
  ["Total", "", "", "", "", "", "", "", "18.17", ""],
  ["Transfer fee", "", "", "", "", "", "", "", "-0.50", ""],
];

const tables = [
  { name: "videos.csv", rows: videos, header: 0 },
  { name: "ventes.csv", rows: sales, header: 3 },
];

export const archiveTables = tables.map((table, index) => ({ index, name: table.name, rows: table.rows.filter((row) => row.length > 0).length, distributor: null }));
export const archiveHeaders = sales[3];

function monthsOf(value: string): Record<string, string> {
  const months: Record<string, string> = {};
  let match = /^(\d{4})-(\d{2})$/u.exec(value);
  if (match) months.year_month = `${match[1]}-${match[2]}`;
  match = /^(\d{4})(\d{2})$/u.exec(value);
  if (match) months.year_month_compact = `${match[1]}-${match[2]}`;
  match = /^(\d{4})-(\d{2})-\d{2}$/u.exec(value);
  if (match) months.year_month_day = `${match[1]}-${match[2]}`;
  match = /^(\d{2})\/(\d{4})$/u.exec(value);
  if (match) months.month_year = `${match[2]}-${match[1]}`;
  match = /^(\d{2})\/(\d{2})\/(\d{4})$/u.exec(value);
  if (match) {
    months.day_month_year = `${match[3]}-${match[2]}`;
    months.month_day_year = `${match[3]}-${match[1]}`;
  }
  for (const [key, month] of Object.entries(months)) if (!/^\d{4}-(0[1-9]|1[0-2])$/u.test(month)) delete months[key];
  return months;
}

function dataRows(rows: string[][], header: number) {
  return rows.map((cells, index) => ({ row: index + 1, cells })).slice(header + 1).filter((row) => row.cells.length > 0);
}

export function sampleSheet(options: { table?: number; headerRow?: number }, currency: string, home: string) {
  const table = options.table ?? 1;
  const chosen = tables[table] ?? tables[1];
  const header = options.headerRow ?? chosen.header;
  const names = chosen.rows[header] ?? [];
  const data = dataRows(chosen.rows, header);
  const columns = names.map((name, index) => {
    const values = [...new Set(data.map((row) => row.cells[index] ?? "").filter((value) => value !== ""))];
    const first = data[0]?.cells[index] ?? "";
    const months = monthsOf(first);
    return { index, name, first, months, day_month_tie: "day_month_year" in months && months.day_month_year !== months.month_day_year, values: values.length > 24 ? null : values };
  });
  const own = header === chosen.header;
  const guess =
    table === 1
      ? { sale_period: 0, territory: 1, store: 2, sales_type: 3, track_title: 4, track_artist: 5, isrc: 6, quantity: 7, net: 8, line_kind: 3 }
      : { sale_period: 0, isrc: 1, net: 3 };
  return {
    file: sampleArchive,
    tables: archiveTables,
    table,
    headerRow: header,
    headerRows: chosen.rows.map((cells, index) => ({ index, text: cells.slice(0, 4).join(", ") })).filter((row) => row.text !== ""),
    rows: data.length,
    columns,
    personal: 0,
    samples: data.slice(0, 8),
    guess: own
      ? {
          distributor: "",
          table,
          header_row: header,
          columns: guess,
          date_format: table === 1 ? "month_year" : "year_month",
          net_of_distributor_fee: true,
          after_distributor_splits: false,
          refunds: table === 1 ? ["Refund"] : [],
          decimal: "point",
        }
      : null,
    currency,
    home,
    known: null,
  };
}

function cents(text: string): number | null {
  const match = /^(-?)(\d+)(?:\.(\d{1,2}))?$/u.exec(text.trim());
  if (!match) return null;
  const value = Number(match[2]) * 100 + Number((match[3] ?? "").padEnd(2, "0") || "0");
  return match[1] === "-" ? -value : value;
}

function channelOf(type: string, store: string): string {
  const kind = type.toLowerCase();
  if (["stream", "premium", "subscription", "abonnement", "ugc"].some((word) => kind.includes(word))) return "streaming";
  if (["download", "télécharg"].some((word) => kind.includes(word))) return "download";
  if (["physical", "physique", "vinyl"].some((word) => kind.includes(word))) return "physical";
  const shop = store.toLowerCase().replace(/\s+/gu, "");
  if (["itunes", "beatport"].some((word) => shop.includes(word))) return "download";
  if (["spotify", "deezer", "applemusic", "youtube", "tidal", "amazonmusic"].some((word) => shop.includes(word))) return "streaming";
  return "other";
}

// The check of the choices, refusals in the core's order; `all` keeps every line (the import).
export function checkChoices(choices: Choices, home: string) {
  const chosen = tables[choices.table ?? 1] ?? tables[1];
  const columns = choices.columns ?? {};
  const names = chosen.rows[choices.header_row] ?? [];
  const fixed = choices.currency && /^[A-Z]{3}$/u.test(choices.currency) ? choices.currency : null;
  if (columns.currency === undefined && !fixed) return { ok: false, problem: "mapping_no_currency" };
  if (columns.sale_period === undefined && !(choices.sale_month && /^\d{4}-\d{2}$/u.test(choices.sale_month))) return { ok: false, problem: "mapping_needs_month" };
  if (columns.net === undefined) return { ok: false, problem: "mapping_no_net" };
  if (Object.values(columns).some((index) => !(names[index] ?? "").trim())) return { ok: false, problem: "mapping_unnamed_column" };
  const refunds = new Set(choices.refunds ?? []);
  const lines: Record<string, unknown>[] = [];
  const cells: { row: number; field: string }[] = [];
  const summary: { row: number; net: number }[] = [];
  let fileTotal: number | null = null;
  let skipped = 0;
  for (const { row, cells: values } of dataRows(chosen.rows, choices.header_row)) {
    const at = (role: string) => (columns[role] === undefined ? "" : (values[columns[role]] ?? "").trim());
    if (fileTotal !== null) {
      const net = cents(at("net"));
      if (net === null) cells.push({ row, field: "net" });
      else summary.push({ row, net });
      continue;
    }
    if ((values[0] ?? "").trim() === "Total" && at("net") !== "") {
      fileTotal = cents(at("net"));
      if (fileTotal === null) cells.push({ row, field: "control_total" });
      continue;
    }
    if (at("net") === "") {
      skipped += 1;
      continue;
    }
    let net = cents(at("net"));
    if (net === null) cells.push({ row, field: "net" });
    const month = columns.sale_period === undefined ? choices.sale_month ?? "" : monthsOf(at("sale_period"))[choices.date_format] ?? "";
    if (!month) cells.push({ row, field: "sale_period" });
    const currency = columns.currency === undefined ? fixed ?? "" : at("currency");
    if (!/^[A-Z]{3}$/u.test(currency)) cells.push({ row, field: "currency" });
    let quantity = at("quantity") === "" ? 0 : /^-?\d+$/u.test(at("quantity")) ? Number(at("quantity")) : null;
    if (quantity === null) cells.push({ row, field: "quantity" });
    const refund = columns.line_kind !== undefined && refunds.has(at("line_kind"));
    if (refund && net !== null) net = -Math.abs(net);
    if (refund && quantity !== null) quantity = -Math.abs(quantity);
    const territory = at("territory");
    lines.push({
      row,
      month,
      isrc: at("isrc") || null,
      title: at("track_title") || null,
      store: at("store") || null,
      country: territory || home,
      home: territory === "" || territory === home,
      channel: channelOf(at("sales_type"), at("store")),
      refund,
      quantity: quantity === null ? null : String(quantity),
      net: net ?? 0,
      currency,
    });
  }
  if (cells.length > 0) return { ok: false, problem: "mapping_unreadable", count: cells.length, cells: cells.slice(0, 6) };
  if (lines.length === 0) return { ok: false, problem: "mapping_no_lines" };
  const totals = new Map<string, number>();
  for (const line of lines) totals.set(line.currency as string, (totals.get(line.currency as string) ?? 0) + (line.net as number));
  if (fileTotal !== null && totals.size > 1) return { ok: false, problem: "mapping_several_currencies" };
  const [firstCurrency, firstSum] = [...totals.entries()][0];
  if (fileTotal !== null && fileTotal !== firstSum) return { ok: false, problem: "mapping_total_differs", parsed: firstSum, file: fileTotal, currency: firstCurrency };
  return {
    ok: true,
    lines: lines.length,
    first: lines.slice(0, 8),
    all: lines,
    totals: [...totals.entries()].map(([currency, net]) => ({ currency, net })),
    fileTotal,
    totalCheck: fileTotal === null ? "not_stated" : "matches",
    totalRowsLeftOut: 0,
    summaryRows: summary.map((row) => ({ ...row, currency: firstCurrency })),
    skipped,
    territoryUnknown: lines.filter((line) => line.country === home && columns.territory === undefined).length,
    personal: 0,
    uncertainNumbers: false,
    numberExample: null,
  };
}
