// The correction of an issued period: what would change if the period were computed again
// today, the contract version each changed deal uses, and the correction's start, saving,
// discarding and issue. Issued statements are never edited: the core issues new versions beside
// them, or carries each difference to the next statement.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate, useParams } from "@tanstack/react-router";
import { useState } from "react";
import { actOp, codeOf, isInApp } from "../../bridge/bridge";
import { core } from "../../data/core";
import { periodLabel } from "../statements/readers";
import { useWorkspace } from "../../data/queries";
import type { GateItem } from "../../data/types";
import { date, decimalText, money } from "../../format/format";
import { changeSentence } from "../../format/terms";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import { Button, EmptyState, LinkButton, Notice, PageHeader, PageSection, SectionTitle, Tag } from "../../ui/components";
import { useSay } from "../../ui/Toasts";
import { ExchangeRateEntry } from "../statements/ExchangeRateEntry";
import {
  canIssue,
  canSave,
  canStart,
  confirmButton,
  confirmText,
  derive,
  isContractChange,
  isProblem,
  issueLabel,
  issuedText,
  pinsWith,
  problemText,
  shownReason,
  stoodAtIssue,
  versionOptions,
  versionValue,
  type AccountChange,
  type ContractChange,
  type CorrectionAnswer,
  type CorrectionPreview,
  type IssueAnswer,
} from "./shape";
import "./corrections.css";

const examples = () => import("../../data/mockCorrections");

function todayParts(): [number, number, number] {
  const now = new Date();
  return [now.getFullYear(), now.getMonth() + 1, now.getDate()];
}

export function useCorrection(run: string) {
  return useQuery({ queryKey: ["correction", run], queryFn: () => core.correction(run) as Promise<CorrectionAnswer> });
}

export function CorrectionPage() {
  const { run = "" } = useParams({ strict: false }) as { run?: string };
  const { t } = useI18n();
  const correction = useCorrection(run);
  if (!correction.isSuccess) return null;
  const answer = correction.data;
  if (isProblem(answer)) {
    return (
      <div className="th-correction">
        <PageHeader title={t.nav.archive} back={{ to: "/archive", label: t.correct.back }} />
        <PageSection>
          <EmptyState title={problemText(t, answer.problem)} />
        </PageSection>
      </div>
    );
  }
  return <CorrectionView run={run} preview={answer} />;
}

type Confirming = "none" | "discard" | "issue";

function CorrectionView({ run, preview }: { run: string; preview: CorrectionPreview }) {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const navigate = useNavigate();
  const workspace = useWorkspace();
  const [typed, setTyped] = useState<string | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Confirming>("none");

  const draft = preview.draft;
  const derived = derive(preview);
  const reason = shownReason(typed, draft);
  const period = periodLabel(t, locale, preview.period);
  const issuedOn = preview.issuedOn ? date(locale, preview.issuedOn) : "";
  const home = workspace.data?.country || "FR";
  const cents = (value: number | null | undefined) => money(locale, value ?? 0, preview.currency);

  const perform = async (action: () => Promise<void>) => {
    setError(null);
    setBusy(true);
    try {
      await action();
    } catch (failure) {
      setError(problemText(t, codeOf(failure)));
      await client.invalidateQueries();
    } finally {
      setBusy(false);
    }
  };

  const start = () =>
    perform(async () => {
      if (isInApp) await actOp("corrections.open", { run, reason, opened_on: todayParts() });
      else await (await examples()).openCorrectionExample(run, reason);
      await client.invalidateQueries();
      say(t.correct.started, "clock-rewind");
    });

  const save = () =>
    perform(async () => {
      if (!draft) return;
      if (isInApp) await actOp("corrections.update", { id: draft.id, reason });
      else await (await examples()).updateCorrectionExample({ reason });
      setTyped(undefined);
      await client.invalidateQueries();
      say(t.correct.saved, "check-circle");
    });

  const pin = (deal: string, version: number) =>
    perform(async () => {
      if (!draft) return;
      const pins = pinsWith(draft.pins, deal, version);
      if (isInApp) await actOp("corrections.update", { id: draft.id, pins });
      else await (await examples()).updateCorrectionExample({ pins });
      await client.invalidateQueries();
    });

  const discard = () =>
    perform(async () => {
      if (!draft) return;
      if (isInApp) await actOp("corrections.discard", { id: draft.id });
      else await (await examples()).discardCorrectionExample();
      setConfirming("none");
      setTyped(undefined);
      await client.invalidateQueries();
      say(t.correct.discarded, "x-close");
    });

  const issue = () =>
    perform(async () => {
      if (!draft) return;
      const issued: IssueAnswer = isInApp
        ? await actOp<IssueAnswer>("corrections.issue", { id: draft.id, expected: preview.expected, issued_on: todayParts(), language: locale })
        : await (await examples()).issueCorrectionExample();
      setConfirming("none");
      await client.invalidateQueries();
      say(issuedText(t, issued), "receipt-check");
      await navigate({ to: "/archive" });
    });

  return (
    <div className="th-correction">
      <PageHeader
        title={t.correct.title(period)}
        back={{ to: "/archive", label: t.correct.back }}
        meta={
          <div className="th-correction-tags">
            {issuedOn && <Tag>{t.correct.issued(issuedOn)}</Tag>}
            {draft && <Tag tone="warn">{t.correct.open}</Tag>}
          </div>
        }
      />
      <div className="th-correction-scroll">
        <PageSection narrow>
          <p className="th-correction-route">{derived.reissue ? t.correct.routeReissue : t.correct.routeNext}</p>
          <label className="th-field">
            <span className="th-field-label">{t.correct.reason}</span>
            <textarea
              className="th-input th-selectable th-correction-reason"
              maxLength={300}
              rows={3}
              value={reason}
              onChange={(event) => setTyped(event.target.value)}
            />
            <span className="th-field-hint">{t.correct.reasonHint}</span>
          </label>
          {!draft && <p className="th-correction-hint">{t.correct.startHint}</p>}
          {error && (
            <div role="alert">
              <Notice icon="alert-triangle">{error}</Notice>
            </div>
          )}
          {confirming === "discard" && (
            <Notice
              icon="alert-triangle"
              action={
                <div className="th-confirm-actions">
                  <Button size="sm" onClick={() => setConfirming("none")}>
                    {t.correct.cancel}
                  </Button>
                  <Button size="sm" tone="filled" disabled={busy} onClick={() => void discard()}>
                    {t.correct.discard}
                  </Button>
                </div>
              }
            >
              {t.correct.discardConfirm}
            </Notice>
          )}
          <div className="th-correction-buttons">
            {draft ? (
              <>
                <Button disabled={!canSave(reason, draft, busy)} onClick={() => void save()}>
                  {t.correct.save}
                </Button>
                <Button tone="quiet" onClick={() => setConfirming("discard")}>
                  {t.correct.discard}
                </Button>
              </>
            ) : (
              <Button tone="filled" icon="clock-rewind" disabled={!canStart(reason, busy)} onClick={() => void start()}>
                {t.correct.start}
              </Button>
            )}
          </div>
        </PageSection>

        <PageSection grey>
          <SectionTitle title={t.correct.changes(issuedOn)} />
          <ChangeList preview={preview} home={home} busy={busy} onPin={(deal, version) => void pin(deal, version)} />
        </PageSection>

        {preview.gate.length > 0 && (
          <PageSection>
            <SectionTitle title={t.correct.checks} />
            <ul className="th-checks th-correction-checks">
              {preview.gate.map((check, index) => (
                <CheckLine key={index} check={check} preview={preview} />
              ))}
            </ul>
          </PageSection>
        )}

        <PageSection grey>
          <SectionTitle title={t.correct.differences} />
          {derived.differences === 0 ? (
            <EmptyState title={t.correct.nothing} />
          ) : (
            <>
              {preview.accounts.length > 0 && <AccountTable preview={preview} cents={cents} />}
              {preview.accounts
                .filter((account) => account.stepCrossed)
                .map((account) => (
                  <Notice key={account.account} icon="alert-triangle">
                    {t.correct.stepCrossed(account.name, periodLabel(t, locale, account.stepCrossed!))}
                  </Notice>
                ))}
              {derived.pots > 0 && (
                <table className="th-table th-correction-pots">
                  <thead>
                    <tr>
                      <th>{t.correct.colPot}</th>
                      <th className="th-number">{t.correct.colDeficit}</th>
                      {!derived.reissue && <th className="th-number">{t.correct.colCarried}</th>}
                    </tr>
                  </thead>
                  <tbody>
                    {preview.potChanges.map((pot) => (
                      <tr key={pot.pot}>
                        <td>{pot.name}</td>
                        <td className="th-number">{t.correct.beforeAfter(cents(pot.before), cents(pot.after))}</td>
                        {!derived.reissue && <td className="th-number">{cents(pot.difference)}</td>}
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
              {derived.reissue && derived.pots > 0 && <p className="th-muted">{t.correct.potsReissue}</p>}
            </>
          )}
          {preview.unchanged > 0 && <p className="th-muted th-correction-unchanged">{t.correct.unchanged(preview.unchanged)}</p>}
        </PageSection>
      </div>

      <footer className="th-correction-footer">
        {confirming === "issue" && (
          <Notice
            icon="alert-triangle"
            action={
              <div className="th-confirm-actions">
                <Button size="sm" onClick={() => setConfirming("none")}>
                  {t.correct.cancel}
                </Button>
                <Button size="sm" tone="filled" disabled={busy} onClick={() => void issue()}>
                  {confirmButton(t, preview)}
                </Button>
              </div>
            }
          >
            {confirmText(t, preview, period, issuedOn)}
          </Notice>
        )}
        <div className="th-correction-footer-buttons">
          <Button tone="filled" icon="receipt-check" disabled={!canIssue(preview, busy)} onClick={() => setConfirming("issue")}>
            {issueLabel(t, preview)}
          </Button>
          <LinkButton to="/archive" tone="quiet">
            {t.correct.cancel}
          </LinkButton>
        </div>
      </footer>
    </div>
  );
}

function ChangeList({ preview, home, busy, onPin }: { preview: CorrectionPreview; home: string; busy: boolean; onPin: (deal: string, version: number) => void }) {
  const { t } = useI18n();
  const count = (change: object) => {
    const value = (change as { count?: unknown }).count;
    return typeof value === "number" ? value : 0;
  };
  return (
    <ul className="th-correction-changes">
      {preview.changes.map((change, index) => {
        if (isContractChange(change)) {
          return <ContractLine key={change.deal} change={change} preview={preview} home={home} busy={busy} onPin={onPin} />;
        }
        if (change.kind === "report_replaced") {
          return (
            <li key={index}>
              <Icon name="table" size={16} />
              <span>{t.correct.reportReplaced(String(change.name ?? ""), String(change.byName ?? ""))}</span>
            </li>
          );
        }
        if (change.kind === "lines") {
          return (
            <li key={index}>
              <Icon name="dotpoints-01" size={16} />
              <span>{t.correct.lines(count(change))}</span>
            </li>
          );
        }
        if (change.kind === "closed_lines") {
          return (
            <li key={index}>
              <Icon name="dotpoints-01" size={16} />
              <span>{t.correct.closedLines(count(change))}</span>
            </li>
          );
        }
        return null;
      })}
      {preview.changes.length === 0 && <li className="th-correction-none">{t.correct.changesNone}</li>}
      <li className="th-muted">{t.correct.laterCosts(preview.laterCosts?.count ?? 0)}</li>
      <li className="th-muted">{t.correct.ratesNote}</li>
    </ul>
  );
}

function ContractLine({
  change,
  preview,
  home,
  busy,
  onPin,
}: {
  change: ContractChange;
  preview: CorrectionPreview;
  home: string;
  busy: boolean;
  onPin: (deal: string, version: number) => void;
}) {
  const { t, locale } = useI18n();
  const text = stoodAtIssue(change)
    ? t.correct.contractStood(change.name, change.inForce ?? change.latest, change.latest)
    : t.correct.contract(change.name, change.used, change.latest);
  const terms = change.terms ?? [];
  return (
    <li className="th-correction-contract" data-deal={change.deal}>
      <Icon name="file-06" size={16} />
      <div className="th-correction-contract-body">
        <div className="th-correction-contract-line">
          <span>{text}</span>
          <select
            className="th-select"
            aria-label={text}
            disabled={preview.draft === null || busy}
            value={versionValue(change)}
            onChange={(event) => onPin(change.deal, Number(event.target.value))}
          >
            {versionOptions(change).map((option) => (
              <option key={option.kind} value={option.value} disabled={option.kind === "choose"}>
                {option.kind === "choose"
                  ? t.correct.chooseVersion
                  : option.kind === "latest"
                    ? t.correct.useLatest(change.latest)
                    : option.kind === "used"
                      ? t.correct.keepUsed(change.used ?? 0)
                      : option.kind === "stood"
                        ? t.correct.keepStood(change.inForce ?? 0)
                        : t.correct.leaveOut}
              </option>
            ))}
          </select>
        </div>
        {terms.length > 0 && (
          <>
            <div className="th-correction-terms-head">{t.correct.termsHead(change.latest)}</div>
            <ul className="th-correction-terms">
              {terms.map((term, index) => (
                <li key={index}>{changeSentence({ language: locale, t }, term, home, preview.currency)}</li>
              ))}
            </ul>
          </>
        )}
      </div>
    </li>
  );
}

// A check of the correction and its fix: the lines page, a missing exchange rate typed while the
// correction is open (the core keeps it with the correction), or the contract to open.
function CheckLine({ check, preview }: { check: GateItem; preview: CorrectionPreview }) {
  const { t, locale } = useI18n();
  const icon = check.level === "ok" ? "check-circle" : check.level === "info" ? "alert-circle" : check.level === "blocker" ? "x-circle" : "alert-triangle";
  return (
    <li className={`th-check-${check.level === "ok" ? "ok" : "warning"}`}>
      <Icon name={icon} size={16} />
      <span className={check.level === "ok" ? "th-muted" : undefined}>{check.text[locale]}</span>
      {check.fix === "lines" && (
        <LinkButton to="/statements/lines" size="sm">
          {t.correct.fixLines}
        </LinkButton>
      )}
      {check.fix === "rate" && check.currency && preview.draft && (
        <ExchangeRateEntry currency={check.currency} labelCurrency={preview.currency} period={preview.period} />
      )}
      {check.fix === "open_contract" && check.account && (
        <LinkButton to="/contracts/$account" params={{ account: check.account }} size="sm">
          {t.correct.openContract}
        </LinkButton>
      )}
    </li>
  );
}

function AccountTable({ preview, cents }: { preview: CorrectionPreview; cents: (value: number | null | undefined) => string }) {
  const { t, locale } = useI18n();
  const reissue = preview.route === "reissue";
  const figure = (account: AccountChange, key: "earned" | "unrecoupedClose" | "due") =>
    account.before ? t.correct.beforeAfter(cents(account.before[key]), cents(account.after[key])) : cents(account.after[key]);
  const counted = (counter: string, value: number | string) =>
    counter === "units" ? decimalText(locale, typeof value === "number" ? value : String(value)) : cents(Number(value));
  return (
    <table className="th-table th-correction-accounts">
      <thead>
        <tr>
          <th>{t.correct.colArtist}</th>
          <th className="th-number">{t.correct.colEarned}</th>
          <th className="th-number">{t.correct.colUnrecouped}</th>
          <th className="th-number">{t.correct.colDue}</th>
          <th className="th-number">{reissue ? t.correct.colNowLater : t.correct.colCarried}</th>
        </tr>
      </thead>
      <tbody>
        {preview.accounts.map((account) => (
          <AccountRows key={account.account} account={account} reissue={reissue} figure={figure} cents={cents} counted={counted} />
        ))}
      </tbody>
    </table>
  );
}

function AccountRows({
  account,
  reissue,
  figure,
  cents,
  counted,
}: {
  account: AccountChange;
  reissue: boolean;
  figure: (account: AccountChange, key: "earned" | "unrecoupedClose" | "due") => string;
  cents: (value: number | null | undefined) => string;
  counted: (counter: string, value: number | string) => string;
}) {
  const { t } = useI18n();
  const counts = account.counts ?? [];
  return (
    <>
      <tr data-account={account.account}>
        <td>
          <div className="th-correction-artist">
            {account.statement ? (
              <Link to="/archive/$statement" params={{ statement: account.statement } as never}>
                {account.name}
              </Link>
            ) : (
              <span>{account.name}</span>
            )}
            {account.before === null && <Tag>{t.correct.newStatement}</Tag>}
          </div>
        </td>
        <td className="th-number">{figure(account, "earned")}</td>
        <td className="th-number">{figure(account, "unrecoupedClose")}</td>
        <td className="th-number">{figure(account, "due")}</td>
        <td className="th-number">{reissue ? t.correct.nowAndLater(cents(account.dueNow), cents(account.overStated)) : cents(account.adjustment)}</td>
      </tr>
      {(counts.length > 0 || account.countsOnly) && (
        <tr className="th-correction-counts">
          <td colSpan={5}>
            {counts.map((count, index) => (
              <div key={index}>{t.correct.count(counted(count.counter, count.before), counted(count.counter, count.after))}</div>
            ))}
            {account.countsOnly && <div className="th-muted">{t.correct.countsOnly}</div>}
          </td>
        </tr>
      )}
    </>
  );
}
