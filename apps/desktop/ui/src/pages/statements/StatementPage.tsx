// One account's statement: the current period's draft (or its issued statement) under
// /statements/$account, one issued statement under /archive/$statement. Its summary, payees and
// royalty detail as the core computed them, its PDF, its audit pack, and sending it by mail.

import { useParams } from "@tanstack/react-router";
import { useState } from "react";
import { actOp, codeOf, isInApp, openDraftStatement, openStatement, pickFolder } from "../../bridge/bridge";
import { isMissingFile } from "../../frame/missingFiles";
import { useStatement, useStatementById, useWorkspace } from "../../data/queries";
import type { TextPair, WorkspaceSummary } from "../../data/types";
import { date, decimalText, longMonth, money, percent } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { actionFailure } from "../../ui/failure";
import { Button, EmptyState, LinkButton, Notice, PageHeader, PageSection, SectionTitle, StatTile, Tag } from "../../ui/components";
import { useSay } from "../../ui/Toasts";
import { periodLabel } from "./readers";
import { useContractEntries } from "../contracts/queries";
import { payeeRole } from "./payeeRole";
import { SendStatementPanel } from "./SendStatementPanel";
import { DetailTotal, StatementWorkings } from "./StatementWorkings";
import { todayParts } from "./StatementsPage";
import { workingsOf } from "./workings";

export interface StatementView {
  account: string;
  name: string;
  contract?: string;
  period: { from: string; to: string };
  currency: string;
  unrecoupedOpen: number;
  // The opening in the statement document's two parts: what was still to recoup from the last
  // statement, and the advances and costs booked in the period (their sum is `unrecoupedOpen`).
  broughtForward?: number;
  booked?: number;
  bookings?: Booking[];
  earned: number;
  recouped: number;
  unrecoupedClose: number;
  due: number;
  adjusted?: number;
  adjustments?: { id?: string; number?: string | null; ofPeriod?: { from: string; to: string }; correctedOn?: string | null; earned: number; reason?: string }[];
  settlement?: { stated: number; dueNow: number; overStated: number } | null;
  payouts?: { payee: string; share: number; due: number }[];
  breakdown?: {
    track?: string;
    part?: string | null;
    album?: string[];
    channel: TextPair;
    territory: TextPair;
    quantity: number | string;
    base: number;
    rate: number;
    royalty: number;
    provenance?: string;
  }[];
  issued?: string | null;
  version?: number;
  replaces?: { issuedOn?: string } | null;
  replacedBy?: { statement: string; version: number; issuedOn?: string | null } | null;
  correction?: { reason?: string; issuedOn?: string } | null;
  workings?: unknown;
}

// One advance or cost booked in the period: its text (none: its kind names it), its month, its
// amount, its recoupable share (ten-thousandths) and the part of it to recoup.
export interface Booking {
  what?: string | null;
  kind: string;
  month: string;
  amount: number;
  recoupable: number;
  booked: number;
}

export function CurrentStatementPage() {
  const { account } = useParams({ strict: false }) as { account?: string };
  const query = useStatement(account ?? "");
  return <StatementPage query={query} byId={false} />;
}

export function ArchivedStatementPage() {
  const { statement } = useParams({ strict: false }) as { statement?: string };
  const query = useStatementById(statement ?? "");
  return <StatementPage query={query} byId />;
}

function StatementPage({ query, byId }: { query: { isPending: boolean; data: unknown }; byId: boolean }) {
  const { t, locale } = useI18n();
  const workspace = useWorkspace();
  const say = useSay();
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const contracts = useContractEntries();

  if (query.isPending) return null;
  const statement = (query.data ?? null) as StatementView | null;
  if (statement === null) {
    return (
      <div className="th-statement">
        <PageHeader title={byId ? t.nav.archive : t.statements.title} />
        <PageSection>
          <EmptyState title={t.statement.missing} />
        </PageSection>
      </div>
    );
  }
  const back = byId ? { to: "/archive", label: t.nav.archive } : { to: "/statements", label: t.statement.back };
  const role = payeeRole(Array.isArray(contracts.data) ? contracts.data : [], statement.account);
  const version = statement.version ?? 1;
  const cents = (value: number) => money(locale, value, statement.currency);
  const period = periodLabel(t, locale, statement.period);
  const issued = typeof statement.issued === "string" && statement.issued !== "" ? statement.issued : null;
  // The summary in the document's rows: brought forward, booked this period (when any), the
  // corrections carried, the royalties, recouped, and still to recoup at the end.
  const booked = statement.booked ?? 0;
  const summary: [string, number][] = [[t.figures.broughtForward, statement.broughtForward ?? statement.unrecoupedOpen - booked]];
  if (booked !== 0) summary.push([t.figures.booked, booked]);
  const adjustments = statement.adjustments ?? [];
  if (adjustments.length > 0) summary.push([t.statement.earlierCorrections, statement.adjusted ?? 0]);
  summary.push([t.statement.earned, statement.earned], [t.statement.recouped, statement.recouped], [t.figures.remaining, statement.unrecoupedClose]);
  const bookings = statement.bookings ?? [];
  if (statement.settlement) {
    summary.push([t.statement.alreadyStated, statement.settlement.stated], [t.statement.payableNow, statement.settlement.dueNow]);
    if (statement.settlement.overStated > 0) summary.push([t.statement.overStated, statement.settlement.overStated]);
  }
  const day = (value: string | null | undefined) => (value ? date(locale, value) : "");
  const workings = workingsOf(statement.workings);
  const rows = statement.breakdown ?? [];

  const openDraft = async () => {
    setError(null);
    if (!isInApp) return;
    try {
      await openDraftStatement({
        account: statement.account,
        from: statement.period.from,
        to: statement.period.to,
        currency: statement.currency,
        language: locale,
        issuedOn: todayParts(),
        example: (workspace.data as WorkspaceSummary | undefined)?.example === true,
      });
    } catch (failure) {
      setError(codeOf(failure) === "period_blocked" ? t.work.draftBlocked : t.work.draftFailed);
    }
  };
  const openIssued = async () => {
    setError(null);
    if (!isInApp || !issued) return;
    try {
      await openStatement(issued);
    } catch (failure) {
      setError(isMissingFile(failure) ? t.shell.missingFile : t.work.openFailed);
    }
  };
  const auditPack = async () => {
    setError(null);
    if (!isInApp || !issued) return;
    try {
      const folder = await pickFolder();
      if (!folder) return;
      const answer = await actOp<{ path?: unknown }>("export.audit_pack", { statement: issued, folder });
      say(t.work.auditPackDone(typeof answer?.path === "string" ? answer.path : folder), "check-circle");
    } catch (failure) {
      setError(actionFailure(t, codeOf(failure), t.work.auditPackFailed));
    }
  };

  const notice = statement.replacedBy
    ? { icon: "alert-triangle" as const, text: t.statement.replacedNote(statement.replacedBy.version, day(statement.replacedBy.issuedOn)) }
    : statement.replaces && statement.correction
      ? { icon: "clock-rewind" as const, text: t.statement.corrected(version, day(statement.replaces.issuedOn), statement.correction.reason ?? "") }
      : statement.correction
        ? { icon: "clock-rewind" as const, text: t.statement.correctedNew(day(statement.correction.issuedOn), statement.correction.reason ?? "") }
        : null;

  return (
    <div className="th-statement">
      <PageHeader
        title={statement.name}
        back={back}
        meta={
          <div className="th-tags">
            {(workspace.data as WorkspaceSummary | undefined)?.example && <Tag>{t.example}</Tag>}
            {version > 1 && <Tag tone="good">{t.statement.versionTag(version)}</Tag>}
            {statement.replacedBy && <Tag tone="warn">{t.statement.replacedTag}</Tag>}
          </div>
        }
      >
        {issued === null ? (
          <Button icon="file-06" onClick={() => void openDraft()}>
            {t.work.draftPdf}
          </Button>
        ) : (
          <>
            <Button icon="file-06" onClick={() => void openIssued()}>
              {t.work.openPdf}
            </Button>
            <Button icon="download-01" onClick={() => void auditPack()}>
              {t.work.auditPack}
            </Button>
            {statement.replacedBy ? (
              <LinkButton to="/archive/$statement" params={{ statement: statement.replacedBy.statement }} tone="filled">
                {t.statement.openVersion(statement.replacedBy.version)}
              </LinkButton>
            ) : (
              <Button
                tone="filled"
                icon="mail-01"
                onClick={() => {
                  setError(null);
                  setSending(true);
                }}
              >
                {t.send.buttonTo[role]}
              </Button>
            )}
          </>
        )}
      </PageHeader>
      {notice && (
        <PageSection>
          <Notice icon={notice.icon}>{notice.text}</Notice>
        </PageSection>
      )}
      {(error || (sending && issued && !statement.replacedBy && workspace.data)) && (
        <PageSection>
          {error && (
            <div role="alert">
              <Notice icon="alert-triangle">{error}</Notice>
            </div>
          )}
          {sending && issued && !statement.replacedBy && workspace.data && (
            <SendStatementPanel
              statement={statement}
              issued={issued}
              period={period}
              role={role}
              workspace={workspace.data as WorkspaceSummary}
              onClose={() => setSending(false)}
            />
          )}
        </PageSection>
      )}

      <PageSection grey>
        <p className="th-selectable th-statement-line">
          {statement.contract ? `${statement.contract} · ${period}` : period}
        </p>
        <div className="th-statement-summary">
          <StatTile value={cents(statement.due)} label={t.statement.due} />
          <div className="th-panel th-summary-block">
            <h2 className="th-subtitle">{t.statement.summary}</h2>
            <dl className="th-summary-list">
              {summary.map(([label, value]) => (
                <div key={label} className="th-summary-row">
                  <dt>{label}</dt>
                  <dd>{cents(value)}</dd>
                </div>
              ))}
            </dl>
            {adjustments.map((adjustment, index) => (
              <p key={adjustment.id ?? index} className="th-note">
                {t.statement.earlierRow(adjustment.number ?? "", adjustment.ofPeriod ? periodLabel(t, locale, adjustment.ofPeriod) : "")}
                {adjustment.correctedOn ? t.statement.correctedOn(day(adjustment.correctedOn)) : ""}
                {` · ${cents(adjustment.earned)}`}
                {adjustment.reason ? ` · ${adjustment.reason}` : ""}
              </p>
            ))}
          </div>
          {bookings.length > 0 && (
            <div className="th-panel th-summary-block" data-testid="statement-bookings">
              <h2 className="th-subtitle">{t.figures.bookings}</h2>
              <dl className="th-summary-list">
                {bookings.map((booking, index) => (
                  <div key={index} className="th-summary-row">
                    <dt>
                      <div>{`${booking.what || (t.figures.bookingKinds[booking.kind] ?? booking.kind)} · ${longMonth(locale, booking.month)}`}</div>
                      <div className="th-note">{t.figures.recoupableOf(percent(locale, booking.recoupable), cents(booking.amount))}</div>
                    </dt>
                    <dd>{cents(booking.booked)}</dd>
                  </div>
                ))}
              </dl>
            </div>
          )}
          <div className="th-panel th-summary-block">
            <h2 className="th-subtitle">{t.statement.payees}</h2>
            <ul className="th-payees">
              {(statement.payouts ?? []).map((payout, index) => (
                <li key={index} className="th-summary-row">
                  <span>{payout.payee}</span>
                  <span className="th-note">{percent(locale, payout.share)}</span>
                  <span>{cents(payout.due)}</span>
                </li>
              ))}
            </ul>
          </div>
        </div>
      </PageSection>

      {workings && <StatementWorkings workings={workings} hasDetail={rows.length > 0} currency={statement.currency} />}

      {rows.length > 0 && (
        <PageSection>
          <SectionTitle title={t.statement.earnings} />
          <table className="th-table th-earnings-table">
            <thead>
              <tr>
                <th>{t.statement.colTrack}</th>
                <th>{t.statement.colChannel}</th>
                <th>{t.statement.colTerritory}</th>
                <th className="th-number">{t.statement.colQuantity}</th>
                <th className="th-number">{t.statement.colBase}</th>
                <th className="th-number">{t.statement.colRate}</th>
                <th className="th-number">{t.statement.colRoyalty}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row, index) => (
                <tr key={index}>
                  <td>
                    <div>{row.part === "album" ? t.statement.albumRow((row.album ?? []).join(", ")) : row.track}</div>
                    <div className="th-note th-provenance">
                      {row.part === "album" ? `${t.statement.albumWhole} ` : row.part === "album_share" ? `${t.statement.albumShare} ` : ""}
                      {t.statement.source} · {row.provenance ?? ""}
                    </div>
                  </td>
                  <td>{row.channel[locale]}</td>
                  <td>{row.territory[locale]}</td>
                  <td className="th-number">{decimalText(locale, row.quantity)}</td>
                  <td className="th-number">{cents(row.base)}</td>
                  <td className="th-number">{percent(locale, row.rate)}</td>
                  <td className="th-number th-strong">{cents(row.royalty)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {workings && rows.length > 0 && <DetailTotal workings={workings} currency={statement.currency} />}
          <p className="th-note th-engine-line">{t.statement.rounding}</p>
        </PageSection>
      )}
    </div>
  );
}
