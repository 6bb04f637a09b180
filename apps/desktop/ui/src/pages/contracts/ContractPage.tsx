// One account's contract: its terms in words, who is paid, its key date, the advance form, the
// other contracts of the account, its advances and costs, its versions, how its recoupment
// stands, the artist's portal page and the passages of the contract document.

import { useQueryClient } from "@tanstack/react-query";
import { useParams } from "@tanstack/react-router";
import { useState, type ReactNode } from "react";
import { actOp, codeOf, isInApp, isRelayRefusal, portalPublish, portalUnpublish } from "../../bridge/bridge";
import { previewModule } from "../../data/core";
import { useWorkspace } from "../../data/queries";
import { currencySymbol, date, longMonth, money, percent, shortMonth, today } from "../../format/format";
import { rateLine, reductionLine, stepSentence } from "../../format/terms";
import type { Dictionary } from "../../i18n/dictionary";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import { Button, EmptyState, LinkButton, MonthPicker, Notice, PageHeader, PageSection, QuotedPassage, SectionTitle, StatTile, Tag, TextField } from "../../ui/components";
import { actionFailure } from "../../ui/failure";
import { useSay } from "../../ui/Toasts";
import { contractKeys, useContractEntries, usePortals, useRecoupment } from "./queries";
import {
  advanceProblemOf,
  checkAdvance,
  entryOf,
  listOf,
  payeeName,
  projection,
  referenceOf,
  type AdvanceProblem,
  type ContractEntry,
  type LedgerEntry,
  type PortalEntry,
  type RecoupEntry,
} from "./shape";
import "./contracts.css";

type Problem = AdvanceProblem | "no_contract" | "failed";

export function ContractPage() {
  const { account = "" } = useParams({ strict: false }) as { account?: string };
  const { t, locale } = useI18n();
  const contracts = useContractEntries();
  const workspace = useWorkspace();
  const recoupment = useRecoupment();
  const portals = usePortals();
  const [advanceOpen, setAdvanceOpen] = useState(false);

  if (contracts.isPending) return null;
  const entries = listOf<ContractEntry>(contracts.data).filter((entry) => entry.account === account);
  const shown = entries[0];
  if (!shown) {
    return (
      <div className="th-contract">
        <PageHeader title={t.contracts.title} back={{ to: "/contracts", label: t.contract.back }} />
        <PageSection>
          <EmptyState title={t.contract.notFound} hint={t.contract.notFoundHint}>
            <LinkButton to="/contracts">{t.contract.back}</LinkButton>
          </EmptyState>
        </PageSection>
      </div>
    );
  }
  const currency = workspace.data?.currency || "EUR";
  const country = workspace.data?.country || "FR";
  const reference = referenceOf(shown, locale);
  const recoup = entryOf<RecoupEntry>(recoupment.data, account);
  const portal = entryOf<PortalEntry>(portals.data, account);

  return (
    <div className="th-contract">
      <PageHeader title={shown.name} back={{ to: "/contracts", label: t.contract.back }} meta={reference ? <Tag>{reference}</Tag> : undefined}>
        <LinkButton to="/contracts/$account/edit/$deal" params={{ account, deal: shown.deal }}>
          {t.contract.edit}
        </LinkButton>
        <Button icon="plus" onClick={() => setAdvanceOpen(true)}>
          {t.contract.addAdvance}
        </Button>
        <LinkButton to="/costs/new" search={{ account }} icon="plus">
          {t.contract.addCost}
        </LinkButton>
        <LinkButton to="/statements/$account" params={{ account }}>
          {t.contract.seeStatement}
        </LinkButton>
      </PageHeader>
      <PageSection grey>
        <div className="th-contract-cards">
          <TermsCard entry={shown} currency={currency} country={country} opening={recoup?.unrecoupedOpen} />
          <div className="th-panel th-contract-card">
            <h2 className="th-contract-card-title font-display">{t.contract.payeesTitle}</h2>
            <ul className="th-contract-payees">
              {shown.payees.map((payee) => (
                <li key={payeeName(payee)}>
                  <span>{payeeName(payee)}</span>
                  <strong>{percent(locale, payee.share)}</strong>
                </li>
              ))}
            </ul>
          </div>
          <div className="th-panel th-contract-card">
            <h2 className="th-contract-card-title font-display">{t.contract.datesTitle}</h2>
            {shown.nextDate ? (
              <p className="th-contract-date">
                <strong>{date(locale, shown.nextDate.date)}</strong> {shown.nextDate.what[locale]}
              </p>
            ) : (
              <p className="th-contract-quiet">{t.contract.noDate}</p>
            )}
          </div>
        </div>
      </PageSection>
      {advanceOpen && <AdvanceForm account={account} currency={currency} onClose={() => setAdvanceOpen(false)} />}
      {entries.length > 1 && (
        <PageSection>
          <SectionTitle title={t.contract.othersTitle} hint={t.contract.othersHint} />
          <ul className="th-contract-rows">
            {entries.map((entry) => (
              <li key={entry.deal} className="th-contract-row" data-deal={entry.deal}>
                <div>
                  <div className="th-contract-row-name">{referenceOf(entry, locale) || entry.name}</div>
                  <div className="th-contract-row-line">{otherContractLine(t, locale, entry, currency)}</div>
                </div>
                <LinkButton to="/contracts/$account/edit/$deal" params={{ account, deal: entry.deal }} size="sm">
                  {t.contract.editOther}
                </LinkButton>
              </li>
            ))}
          </ul>
        </PageSection>
      )}
      <PageSection>
        <SectionTitle title={t.contract.ledgerTitle} hint={t.contract.ledgerHint} />
        {shown.ledger.length === 0 ? (
          <p className="th-contract-quiet">{t.contract.ledgerEmpty}</p>
        ) : (
          <ul className="th-contract-rows">
            {shown.ledger.map((item, index) => (
              <LedgerRow key={item.row ?? index} item={item} currency={currency} />
            ))}
          </ul>
        )}
        {shown.versions.length > 0 && (
          <div className="th-contract-versions">
            <SectionTitle title={t.contract.versionsTitle} hint={t.contract.versionsHint} />
            <p>
              {shown.versions
                .map((item, index) => `${t.contract.version(item.version)}${index === 0 ? ` (${t.contract.current})` : ""}`)
                .join(" · ")}
            </p>
          </div>
        )}
      </PageSection>
      {recoup && (
        <PageSection grey>
          <SectionTitle title={t.contract.recoupTitle} hint={t.contract.recoupHint(recoup.monthsElapsed)} />
          <div className="th-figures">
            <StatTile
              value={money(locale, recoup.broughtForward ?? recoup.unrecoupedOpen, currency)}
              label={t.contract.toRecoupStart}
            />
            {!!recoup.bookedInPeriod && (
              <StatTile value={money(locale, recoup.bookedInPeriod, currency)} label={t.contract.bookedInPeriod} />
            )}
            <StatTile value={money(locale, recoup.earnedSoFar, currency)} label={t.contract.earnedSoFar} />
            <StatTile value={money(locale, recoup.recoupedSoFar, currency)} label={t.contract.recoupedSoFar} />
            <StatTile value={money(locale, recoup.unrecoupedNow, currency)} label={t.contract.stillToRecoup} />
          </div>
          <p className="th-contract-pace">
            <strong>{t.contract.atThisPace}.</strong> {projection(t, recoup)}
          </p>
        </PageSection>
      )}
      <PortalSection account={account} name={shown.name} portal={portal} />
      <PageSection grey>
        <SectionTitle title={t.contract.passagesTitle} hint={t.contract.passagesHint} />
        {shown.clauses.length === 0 ? (
          <div className="th-panel th-contract-quiet">{t.contract.noPassages}</div>
        ) : (
          <div className="th-contract-passages">
            {shown.clauses.map((clause, index) => (
              <div key={index} className="th-panel">
                <div className="th-contract-card-title">{clause.title[locale]}</div>
                <QuotedPassage
                  before={clause.before}
                  mark={clause.mark}
                  after={clause.after}
                  note={clause.page !== undefined ? t.contract.page(clause.page) : undefined}
                />
              </div>
            ))}
          </div>
        )}
      </PageSection>
    </div>
  );
}

function otherContractLine(t: Dictionary, locale: "fr" | "en", entry: ContractEntry, currency: string): string {
  return [
    entry.profitSplit ? "" : percent(locale, entry.rate),
    entry.rates.length > 0 ? t.contract.otherRatesCount(entry.rates.length) : "",
    entry.minimum > 0 ? t.contract.minimumOf(money(locale, entry.minimum, currency)) : "",
    entry.signed ? date(locale, entry.signed) : "",
    t.contract.version(entry.version),
  ]
    .filter(Boolean)
    .join(" · ");
}

function Line({ label, children }: { label: string; children?: ReactNode }) {
  return (
    <div className="th-contract-term">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

// `opening`: the balance the current period starts with, which holds nothing booked after it;
// the contract's own balance (everything booked) until the recoupment is known.
function TermsCard({ entry, currency, country, opening }: { entry: ContractEntry; currency: string; country: string; opening?: number }) {
  const { t, locale } = useI18n();
  const words = { language: locale, t };
  const lowestDiffers = entry.accountMinimum !== entry.minimum;
  const lowest = lowestDiffers ? <p className="th-contract-note">{t.contract.accountMinimum(money(locale, entry.accountMinimum, currency))}</p> : null;
  return (
    <div className="th-panel th-contract-card">
      <h2 className="th-contract-card-title font-display">{t.contract.termsTitle}</h2>
      <dl className="th-contract-terms">
        <Line label={t.contract.signed}>{entry.signed ? date(locale, entry.signed) : "—"}</Line>
        {entry.profitSplit ? (
          <Line label={t.contract.share}>{percent(locale, entry.share ?? 0)}</Line>
        ) : (
          <Line label={entry.rates.length > 0 ? t.contract.mainRate : t.contract.rate}>{percent(locale, entry.rate)}</Line>
        )}
        {entry.rates.length > 0 && (
          <Line label={t.contract.otherRates}>
            {entry.rates.map((rate, index) => (
              <div key={index}>{rateLine(words, rate, country)}</div>
            ))}
          </Line>
        )}
        {entry.step && <Line label={t.contract.step}>{stepSentence(words, entry.step, currency)}</Line>}
        {entry.reductions.length > 0 && (
          <Line label={t.contract.reductions}>
            {entry.reductions.map((reduction, index) => (
              <div key={index}>{reductionLine(words, reduction, country)}</div>
            ))}
          </Line>
        )}
        {entry.minimum > 0 ? (
          <Line label={t.contract.minimum}>
            {money(locale, entry.minimum, currency)}
            {lowest}
          </Line>
        ) : (
          lowest && <Line label={t.contract.minimum}>{lowest}</Line>
        )}
        <Line label={t.contract.recoup}>{money(locale, opening ?? entry.unrecouped, currency)}</Line>
        <Line label={t.contract.file}>
          {entry.file ? (
            <span className="th-contract-file">
              <Icon name="attachment-01" size={14} />
              {entry.file}
            </span>
          ) : (
            t.contract.noFile
          )}
        </Line>
      </dl>
    </div>
  );
}

function LedgerRow({ item, currency }: { item: LedgerEntry; currency: string }) {
  const { t, locale } = useI18n();
  const kinds = t.contract.ledgerKinds as Record<string, string>;
  const later = item.countsFrom && (!item.dated || item.countsFrom > item.dated);
  const line = [
    item.dated ? longMonth(locale, item.dated) : "",
    later ? t.contract.countsFrom(shortMonth(locale, item.countsFrom as string)) : "",
    item.recoupable !== undefined && item.recoupable < 10_000 ? t.contract.recoupable(percent(locale, item.recoupable)) : "",
    item.to === "pot" ? t.contract.offProfit : "",
  ]
    .filter(Boolean)
    .join(" · ");
  return (
    <li className="th-contract-row" data-ledger={item.kind}>
      <div>
        <div className="th-contract-row-name">
          {kinds[item.kind] ?? item.kind}
          {item.what ? ` · ${item.what}` : ""}
        </div>
        {line && <div className="th-contract-row-line">{line}</div>}
      </div>
      <div className="th-contract-amount">{money(locale, item.amount, currency)}</div>
    </li>
  );
}

function AdvanceForm({ account, currency, onClose }: { account: string; currency: string; onClose: () => void }) {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const [amount, setAmount] = useState("");
  const [month, setMonth] = useState("");
  const [what, setWhat] = useState("");
  const [problem, setProblem] = useState<Problem | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const save = async () => {
    setFailure(null);
    const checked = checkAdvance({ amount, month });
    if ("problem" in checked) {
      setProblem(checked.problem);
      return;
    }
    setProblem(null);
    setSaving(true);
    try {
      let countsFrom: string | null = null;
      if (isInApp) {
        const answer = await actOp<{ added?: unknown; problem?: unknown; counts_from?: unknown }>("contracts.advance", {
          account,
          amount_cents: checked.amountCents,
          month,
          what: what.trim(),
        });
        if (answer?.added !== true) {
          setProblem(advanceProblemOf(answer?.problem));
          return;
        }
        countsFrom = typeof answer.counts_from === "string" ? answer.counts_from : null;
      }
      await client.invalidateQueries();
      onClose();
      say(countsFrom ? t.contract.advanceCountsFrom(shortMonth(locale, countsFrom)) : t.contract.advanceSaved, "wallet-02");
    } catch (error) {
      setFailure(actionFailure(t, codeOf(error), t.contract.advanceProblems.failed));
    } finally {
      setSaving(false);
    }
  };

  const shownProblem = failure ?? (problem ? t.contract.advanceProblems[problem] : null);
  return (
    <PageSection>
      <div className="th-panel th-contract-form">
        <SectionTitle title={t.contract.advanceTitle} hint={t.contract.advanceHint} />
        <div className="th-contract-form-fields">
          <TextField
            label={t.contract.amount(currencySymbol(locale, currency))}
            placeholder="1500"
            inputMode="decimal"
            value={amount}
            onChange={(event) => setAmount(event.target.value)}
          />
          <MonthPicker label={t.contract.advanceMonth} value={month} onChange={setMonth} />
          <TextField label={t.contract.advanceWhat} placeholder={t.contract.advancePlaceholder} value={what} onChange={(event) => setWhat(event.target.value)} />
        </div>
        {shownProblem && (
          <div role="alert">
            <Notice icon="alert-triangle">{shownProblem}</Notice>
          </div>
        )}
        <div className="th-contract-form-actions">
          <Button onClick={onClose}>{t.contract.cancel}</Button>
          <Button tone="filled" disabled={saving} onClick={() => void save()}>
            {t.contract.saveAdvance}
          </Button>
        </div>
      </div>
    </PageSection>
  );
}

function PortalSection({ account, name, portal }: { account: string; name: string; portal?: PortalEntry }) {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const published = portal?.published === true;
  const link = published && typeof portal?.link === "string" && portal.link !== "" ? portal.link : null;

  const failureText = (error: unknown, aboutTheAction: string) => {
    const code = codeOf(error);
    return isRelayRefusal(code) ? t.live.relayRefusal.relay_busy : actionFailure(t, code, aboutTheAction);
  };

  const publish = async () => {
    setFailure(null);
    setBusy(true);
    try {
      if (isInApp) await portalPublish(account, locale, today());
      else await (await previewModule()).publishExample(account, name);
      await Promise.all([client.invalidateQueries({ queryKey: contractKeys.portals }), client.invalidateQueries({ queryKey: contractKeys.history })]);
      say(t.contract.published, "check-circle");
    } catch (error) {
      setFailure(failureText(error, t.contract.publishFailed));
    } finally {
      setBusy(false);
    }
  };

  const unpublish = async () => {
    setFailure(null);
    setBusy(true);
    try {
      if (isInApp) await portalUnpublish(account, today());
      else await (await previewModule()).unpublishExample(account);
      await client.invalidateQueries({ queryKey: contractKeys.portals });
      say(t.contract.unpublished, "x-close");
    } catch (error) {
      setFailure(failureText(error, t.contract.unpublishFailed));
    } finally {
      setBusy(false);
    }
  };

  const copy = async () => {
    if (!link) return;
    try {
      await navigator.clipboard.writeText(link);
      setFailure(null);
      say(t.contract.copied, "copy-01");
    } catch {
      setFailure(t.contract.copyFailed);
    }
  };

  return (
    <PageSection>
      <SectionTitle title={t.contract.portalTitle} hint={t.contract.portalHint} />
      <div className="th-panel th-contract-portal">
        <p>{published && link && portal?.publishedOn ? t.contract.publishedOn(date(locale, portal.publishedOn)) : t.contract.notPublished}</p>
        {published && portal?.stale && <Notice icon="alert-triangle">{portal.corrected ? t.contract.staleCorrected : t.contract.stale}</Notice>}
        {published && link && (
          <>
            <p className="th-contract-link th-selectable" data-portal-link>
              {link}
            </p>
            <p className="th-contract-quiet">{t.contract.sendLink}</p>
          </>
        )}
        {failure && (
          <div role="alert">
            <Notice icon="alert-triangle">{failure}</Notice>
          </div>
        )}
        <div className="th-contract-form-actions">
          <Button tone="filled" icon="link-external-01" disabled={busy} onClick={() => void publish()}>
            {published ? t.contract.update : t.contract.publish}
          </Button>
          {published && (
            <>
              <Button icon="copy-01" onClick={() => void copy()}>
                {t.contract.copy}
              </Button>
              <Button disabled={busy} onClick={() => void unpublish()}>
                {t.contract.unpublish}
              </Button>
            </>
          )}
        </div>
      </div>
    </PageSection>
  );
}
