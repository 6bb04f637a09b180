// Suggestions as the inbox shows them: each item read with its document row, its source and, for
// positioned values, the passage of the document they come from.

import { date as mediumDate } from "../format/format";
import { lowerScopePhrase } from "../format/terms";
import { dictionary, type Dictionary } from "../i18n/dictionary";
import type { Language } from "../i18n/language";
import { pair, type Evidence, type ReviewAction, type ReviewField, type ReviewItem, type ReviewKind, type TextPair } from "./types";

export interface Source {
  read: <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
}

type Json = Record<string, unknown>;

const isText = (value: unknown): value is string => typeof value === "string";
const asObject = (value: unknown): Json => (typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : {});
const asList = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

// The text of an extracted value ({value, start, end, quote}); anything else reads as "".
export function extracted(value: unknown): string {
  const text = asObject(value).value;
  return isText(text) ? text : "";
}

function positioned(value: unknown): { start: number; end: number } | null {
  const object = asObject(value);
  const start = object.start;
  const end = object.end;
  if (typeof start === "number" && typeof end === "number" && end > start) return { start, end };
  return null;
}

function group(row: unknown, name: string): Json {
  return asObject(asObject(asObject(row).groups)[name] ?? asObject(row)[name]);
}

const ymd = /^\d{4}-\d{2}-\d{2}$/;
const firstNumber = (text: string) => /\d+(?:[.,]\d+)?/.exec(text.replace(/[\s\u00a0\u202f]/gu, ""))?.[0] ?? "";

function dateWords(value: string): TextPair | undefined {
  if (!ymd.test(value)) return undefined;
  return pair((_t, language) => mediumDate(language, value));
}

function rateWords(percentText: string): { value: string; words?: TextPair } {
  const trimmed = percentText.trim();
  if (/^\d+(?:[.,]\d+)?$/.test(trimmed)) {
    return { value: `${trimmed} %`, words: { fr: `${trimmed}\u00a0%`, en: `${trimmed}%` } };
  }
  return { value: percentText };
}

function field(label: TextPair, value: string, words?: TextPair): ReviewField[] {
  if (value === "") return [];
  return [words ? { label, value, words } : { label, value }];
}

const documentKind = (as: string): ReviewKind =>
  as === "invoice" ? "invoice" : as === "distributor_report" || as === "statement" ? "report" : as === "contract" || as === "amendment" ? "contract" : "request";

function kindOf(proposalKind: string, as: string): ReviewKind {
  switch (proposalKind) {
    case "file_document":
      return documentKind(as);
    case "import_report":
      return "report";
    case "contract_terms":
      return "contract";
    case "recoupable_cost":
      return "invoice";
    case "key_date":
      return "key_date";
    case "unreadable_document":
      return "document";
    default:
      return "request";
  }
}

function detailOf(proposalKind: string, as: string): TextPair {
  if (proposalKind === "file_document" && as === "distributor_report") return pair((t) => t.live.review.detailReportRead);
  const keys: Record<string, keyof Dictionary["live"]["review"]> = {
    import_report: "detailReport",
    contract_terms: "detailContract",
    recoupable_cost: "detailCost",
    key_date: "detailKeyDate",
    request: "detailRequest",
  };
  const key = keys[proposalKind] ?? "detailFile";
  return pair((t) => t.live.review[key] as string);
}

// The sender without a trailing "<address>", or the subject when nothing is left.
function senderName(from: string, subject: string): string {
  const name = from.replace(/\s*<[^>]*>\s*$/u, "").trim();
  return name || subject;
}

interface Shaped {
  title: TextPair;
  fields: ReviewField[];
  action: ReviewAction;
  candidates: unknown[];
  // What each candidate is, in the same order.
  candidateLabels?: TextPair[];
  prefill?: Record<string, string>;
  quote?: string;
}

function shapeByKind(kind: string, payload: Json, attachment: string, source: Json, home: string, currency = ""): Shaped {
  const L = (make: (t: Dictionary) => string) => pair((t) => make(t));
  switch (kind) {
    case "import_report": {
      const distributor = isText(payload.distributor) ? payload.distributor : extracted(payload.distributor);
      return {
        title: L((t) => t.proposal.importReport(distributor)),
        fields: field(L((t) => t.live.fieldDistributor), distributor),
        action: "import",
        candidates: [],
      };
    }
    case "file_document": {
      const as = isText(payload.as) ? payload.as : "";
      const kinds = dictionary.fr.live.documentKinds as Record<string, string>;
      const fields: ReviewField[] = [];
      if (as in kinds) {
        const words = pair((t) => (t.live.documentKinds as Record<string, string>)[as]);
        fields.push(...field(L((t) => t.live.fieldIs), words.en, words));
      }
      const parties = asList(payload.parties)
        .map((party) => (isText(party) ? party : extracted(party) || (isText(asObject(party).name) ? String(asObject(party).name) : extracted(asObject(party).name))))
        .filter((party) => party !== "")
        .join(", ");
      fields.push(...field(L((t) => t.live.fieldParties), parties));
      // A distributor's report the AI recognised is imported (taught first when its format is
      // new), as a report recognised by its shape is.
      if (as === "distributor_report") return { title: L((t) => t.proposal.importReportFile(attachment)), fields, action: "import", candidates: [] };
      return { title: L((t) => t.proposal.fileDocument(attachment)), fields, action: "file", candidates: [] };
    }
    case "contract_terms":
      return contractTerms(asObject(payload.terms), attachment, home, currency);
    case "recoupable_cost": {
      const invoice = asObject(payload.invoice);
      const total = extracted(invoice.total_excluding_tax) || extracted(invoice.total_including_tax);
      const vendor = extracted(invoice.vendor);
      const purpose = extracted(invoice.purpose);
      const day = extracted(invoice.date);
      return {
        title: L((t) => t.proposal.recoupableCost(attachment)),
        fields: [
          ...field(L((t) => t.live.fieldVendor), vendor),
          ...field(L((t) => t.live.fieldNumber), extracted(invoice.number)),
          ...field(L((t) => t.live.fieldDate), day, dateWords(day)),
          ...field(L((t) => t.live.fieldTotal), total),
          ...field(L((t) => t.live.fieldPurpose), purpose),
        ],
        action: "cost",
        candidates: [invoice.total_excluding_tax, invoice.total_including_tax, invoice.vendor, invoice.date],
        prefill: {
          what: [purpose, vendor].filter((part) => part !== "").join(", "),
          amount: firstNumber(total),
          month: /^\d{4}-\d{2}/.test(day) ? day.slice(0, 7) : "",
        },
      };
    }
    case "request": {
      const request = asObject(payload.request);
      const due = extracted(request.due);
      const quote = asObject(request.what).quote;
      return {
        title: L((t) => t.proposal.request(senderName(isText(source.from) ? source.from : "", isText(source.subject) ? source.subject : ""))),
        fields: [...field(L((t) => t.live.fieldAsked), extracted(request.what)), ...field(L((t) => t.live.fieldDate), due, dateWords(due))],
        action: "file",
        candidates: [],
        ...(isText(quote) ? { quote } : {}),
      };
    }
    case "unreadable_document":
      // A document that came and could not be read: listed with its mail, to be opened by hand.
      return { title: L((t) => t.proposal.unreadDocument(attachment)), fields: [], action: "file", candidates: [] };
    case "key_date": {
      const keyDate = asObject(payload.key_date);
      const day = extracted(keyDate.date);
      const what = extracted(keyDate.what);
      return {
        title: pair((t, language) => t.proposal.keyDate(ymd.test(day) ? mediumDate(language, day) : day, what)),
        fields: [...field(L((t) => t.live.fieldDeadline), what), ...field(L((t) => t.live.fieldDate), day, dateWords(day))],
        action: "key_date",
        candidates: [keyDate.date, keyDate.what],
      };
    }
    default:
      return { title: L((t) => t.proposal.other), fields: [], action: "file", candidates: [] };
  }
}

const isAny = (value: unknown) => value === undefined || value === null || value === "any" || extracted(value) === "any";
const scopeWord = (value: unknown) => (isText(value) ? value : extracted(value));

function contractTerms(terms: Json, attachment: string, home: string, labelCurrency: string): Shaped {
  const artistParty = asList(terms.parties).map(asObject).find((party) => scopeWord(party.role) === "artist");
  const artist = artistParty ? extracted(artistParty.name) : "";
  const rates = asList(terms.royalty_rates).map(asObject);
  const general = rates.find((rate) => isAny(rate.channel) && isAny(rate.territory));
  const ordered = general ? [general, ...rates.filter((rate) => rate !== general)] : rates;
  const advance = asList(terms.advances).map(asObject)[0];
  const signature = extracted(terms.signature_date);
  const mainRate = general ?? rates[0];
  const fields: ReviewField[] = [...field(pair((t) => t.live.fieldArtist), artist)];
  for (const rate of ordered) {
    const channel = isAny(rate.channel) ? "" : scopeWord(rate.channel);
    let territory = isAny(rate.territory) ? "" : scopeWord(rate.territory);
    if (territory === "france") territory = "home";
    const label =
      rate === general || (channel === "" && territory === "")
        ? pair((t) => t.live.fieldRate)
        : pair((t, language) =>
            t.live.fieldRateFor(
              lowerScopePhrase({ t, language }, { channels: channel ? [channel] : [], territories: territory ? [territory] : [] }, home),
            ),
          );
    const shown = rateWords(extracted(rate.percent));
    const scope = { channel: isAny(rate.channel) ? "" : scopeWord(rate.channel), territory: isAny(rate.territory) ? "" : scopeWord(rate.territory) };
    fields.push(...field(label, shown.value, shown.words).map((entry) => ({ ...entry, reading: { part: "rate" as const, ...scope } })));
  }
  const amount = advance ? extracted(advance.amount) : "";
  // An advance read without its currency is in the label's, as every contract is.
  const currency = advance ? extracted(advance.currency) || (amount ? labelCurrency : "") : "";
  fields.push(
    ...field(pair((t) => t.live.fieldAdvance), [amount, currency].filter(Boolean).join(" ")).map((entry) => ({
      ...entry,
      reading: { part: "advance" as const },
    })),
  );
  fields.push(...field(pair((t) => t.live.fieldSigned), signature, dateWords(signature)));
  const reference = attachment.replace(/\.[^.]*$/u, "").replace(/[_-]+/gu, " ");
  return {
    title: pair((t) => t.proposal.contractTerms(attachment)),
    fields,
    action: "contract",
    candidates: [mainRate?.percent, advance?.amount, artistParty?.name, terms.signature_date],
    candidateLabels: [pair((t) => t.live.fieldRate), pair((t) => t.live.fieldAdvance), pair((t) => t.live.fieldArtist), pair((t) => t.live.fieldSigned)],
    prefill: {
      artist,
      rate: mainRate ? firstNumber(extracted(mainRate.percent)) : "",
      advance: firstNumber(amount),
      signed: ymd.test(signature) ? signature : "",
      month: advance && /^\d{4}-\d{2}/.test(signature) ? signature.slice(0, 7) : "",
      reference,
    },
  };
}

async function orNothing<T>(promise: Promise<T>): Promise<T | undefined> {
  try {
    return await promise;
  } catch {
    return undefined;
  }
}

// The passage behind the first value read with its place in the document, named after the field
// it supports (so that a rate's passage is never taken for the advance's).
async function passageOf(source: Source, document: string, candidates: unknown[], labels: TextPair[] = []): Promise<Evidence | undefined> {
  const positions = candidates.map(positioned);
  const at = positions.findIndex((position) => position !== null);
  const first = at < 0 ? null : positions[at];
  if (!first || !document) return undefined;
  const passage = await orNothing(source.read<Json>("suggestions.passage", { document, start: first.start, end: first.end }));
  if (!passage) return undefined;
  return {
    before: isText(passage.before) ? passage.before : "",
    mark: isText(passage.mark) ? passage.mark : "",
    after: isText(passage.after) ? passage.after : "",
    page: typeof passage.page === "number" ? passage.page : null,
    ...(labels[at] ? { field: labels[at] } : {}),
  };
}

async function shapeItem(source: Source, item: Json, home: string, language: Language, currency = ""): Promise<ReviewItem> {
  void language;
  const proposal = group(item, "proposal");
  const kind = isText(proposal.kind) ? proposal.kind : "";
  const document = isText(proposal.document) ? proposal.document : isText(proposal.document_id) ? proposal.document_id : "";
  const payload = asObject(proposal.payload);
  const id = isText(item.id) ? item.id : isText(item.row) ? item.row : "";
  const [row, origin, contractPrefill] = await Promise.all([
    document ? orNothing(source.read<Json>("rows.get", { table: "document", row: document })) : Promise.resolve(undefined),
    document ? orNothing(source.read<Json>("suggestions.source", { document })) : Promise.resolve(undefined),
    kind === "contract_terms" ? orNothing(source.read("contracts.prefill", { suggestion: id })) : Promise.resolve(undefined),
  ]);
  const originObject = asObject(origin);
  const fileName = group(row, "file").name;
  // A document read from the mail's own text has no file name: the entry says so rather than
  // showing the store's code for it (the titles that need a name still have one).
  const named =
    isText(fileName) && fileName !== ""
      ? fileName
      : isText(originObject.file) && originObject.file !== ""
        ? originObject.file
        : isText(payload.name)
          ? payload.name
          : "";
  const attachment = named || document.slice(0, 8);
  const shaped = shapeByKind(kind, payload, attachment, originObject, home, currency);
  const evidence = shaped.quote
    ? { before: "", mark: shaped.quote, after: "" }
    : await passageOf(source, document, shaped.candidates, shaped.candidateLabels);
  const sentAt = typeof originObject.sent_at === "number" ? originObject.sent_at : undefined;
  const status = group(item, "decision").status;
  // A report whose amounts the import refuses whatever the label answers is not offered for
  // import: the suggestion says why, and is filed or dismissed.
  const refused = kind === "import_report" && payload.problem === "report_amounts_too_large";
  const review: ReviewItem = {
    id,
    kind: kindOf(kind, isText(payload.as) ? payload.as : ""),
    title: shaped.title,
    detail: refused
      ? pair((t) => t.live.review.detailReportRefused)
      : kind === "unreadable_document"
        ? pair((t) => t.live.review.detailUnread[payload.reason === "encrypted" ? "encrypted" : payload.reason === "blank" ? "blank" : "unreadable"])
        : detailOf(kind, isText(payload.as) ? payload.as : ""),
    source: {
      from: isText(originObject.from) ? originObject.from : "",
      mailbox: isText(originObject.mailbox) ? originObject.mailbox : "",
      received: sentAt === undefined ? "" : new Date(sentAt * 1000).toISOString().slice(0, 10),
      subject: isText(originObject.subject) ? originObject.subject : "",
      attachment: named,
    },
    fields: shaped.fields,
    action: refused ? "file" : shaped.action,
    status: isText(status) ? status : "open",
    receivedAt: sentAt ?? 0,
  };
  if (evidence) review.evidence = evidence;
  if (document) review.document = document;
  if (shaped.prefill) review.prefill = shaped.prefill;
  if (contractPrefill !== undefined) review.contractPrefill = contractPrefill;
  return review;
}

// A contract or cost item hides the file items of the same document and status, and carries
// their ids so that deciding it decides them too.
export function joinCompanions(items: ReviewItem[]): ReviewItem[] {
  const key = (item: ReviewItem) => `${item.document ?? ""}\u0000${item.status}`;
  const leading = new Map<string, ReviewItem[]>();
  for (const item of items) {
    if (item.document && (item.action === "contract" || item.action === "cost")) {
      leading.set(key(item), [...(leading.get(key(item)) ?? []), item]);
    }
  }
  const hidden = new Set<ReviewItem>();
  for (const item of items) {
    if (item.action !== "file" || !item.document) continue;
    const leaders = leading.get(key(item));
    if (!leaders) continue;
    hidden.add(item);
    for (const leader of leaders) leader.companions = [...(leader.companions ?? []), item.id];
  }
  for (const leaders of leading.values()) for (const leader of leaders) leader.companions ??= [];
  return items.filter((item) => !hidden.has(item));
}

export async function suggestions(source: Source, status: string, language: Language): Promise<ReviewItem[]> {
  const answer = await source.read<unknown>("suggestions.list", status === "all" ? {} : { status });
  const list = (Array.isArray(answer) ? answer : asList(asObject(answer).items)).map(asObject);
  let home = "FR";
  let currency = "";
  if (list.some((item) => group(item, "proposal").kind === "contract_terms")) {
    const label = await orNothing(source.read<Json>("settings.label"));
    if (label && isText(label.country) && label.country) home = label.country;
    if (label && isText(label.currency)) currency = label.currency;
  }
  const items = await Promise.all(list.map((item) => shapeItem(source, item, home, language, currency)));
  return joinCompanions(items).sort((a, b) => b.receivedAt - a.receivedAt);
}
