// The contracts list: one row per account with its contract, rate, what is still to recoup and
// how fast it recoups, leading to each contract's page and to a new contract.

import { Link } from "@tanstack/react-router";
import { useWorkspace } from "../../data/queries";
import { date, money, percent } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { EmptyState, LinkButton, PageHeader, PageSection, Tag } from "../../ui/components";
import { useContractEntries, useRecoupment } from "./queries";
import { accountsOf, entryOf, listOf, projection, referenceOf, type ContractEntry, type RecoupEntry } from "./shape";
import "./contracts.css";

export function ContractsPage() {
  const { t, locale } = useI18n();
  const contracts = useContractEntries();
  const recoupment = useRecoupment();
  const workspace = useWorkspace();
  const currency = workspace.data?.currency || "EUR";
  const accounts = accountsOf(listOf<ContractEntry>(contracts.data));

  return (
    <div className="th-contracts">
      <PageHeader title={t.contracts.title}>
        <LinkButton to="/contracts/new" tone="filled" icon="plus">
          {t.contracts.add}
        </LinkButton>
      </PageHeader>
      <PageSection>
        <p className="th-contracts-intro">{t.contracts.intro}</p>
        {contracts.isSuccess && accounts.length === 0 ? (
          <EmptyState title={t.empty.contracts} hint={t.empty.contractsHint}>
            <LinkButton to="/contracts/new" icon="plus">
              {t.contracts.add}
            </LinkButton>
          </EmptyState>
        ) : (
          <table className="th-table th-contracts-table">
            <thead>
              <tr>
                <th>{t.contracts.colArtist}</th>
                <th>{t.contracts.colSigned}</th>
                <th>{t.contracts.colRate}</th>
                <th className="th-number">{t.contracts.colRecoup}</th>
                <th>{t.contracts.colNext}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {accounts.map(({ entry, count }) => {
                const recoup = entryOf<RecoupEntry>(recoupment.data, entry.account);
                const reference = referenceOf(entry, locale);
                const kindTag = entry.points
                  ? t.contracts.points
                  : entry.profitSplit
                    ? t.contracts.profitSplit
                    : entry.payees.length > 1
                      ? t.contracts.shared
                      : null;
                return (
                  <tr key={entry.account} data-account={entry.account}>
                    <td>
                      <Link to="/contracts/$account" params={{ account: entry.account }} className="th-contracts-name">
                        {entry.name}
                      </Link>
                      <div className="th-contracts-tags">
                        {kindTag && <Tag>{kindTag}</Tag>}
                        {count > 1 && <Tag>{t.contracts.count(count)}</Tag>}
                        {reference && <span className="th-contracts-reference">{reference}</span>}
                      </div>
                    </td>
                    <td>{entry.signed ? date(locale, entry.signed) : "—"}</td>
                    <td>
                      {entry.profitSplit && typeof entry.share === "number" ? percent(locale, entry.share) : percent(locale, entry.rate)}
                      {entry.rates.length > 0 && <div className="th-contracts-under">{t.contract.otherRatesCount(entry.rates.length)}</div>}
                    </td>
                    <td className="th-number">
                      {/* What the period opened with, as the contract's page shows it: an advance booked
                          since counts from the next period. */}
                      <span data-testid="to-recoup">{money(locale, recoup?.unrecoupedOpen ?? entry.unrecouped, currency)}</span>
                      {recoup && <div className="th-contracts-under">{projection(t, recoup)}</div>}
                    </td>
                    <td>
                      {entry.nextDate ? (
                        <>
                          {date(locale, entry.nextDate.date)}
                          <div className="th-contracts-under">{entry.nextDate.what[locale]}</div>
                        </>
                      ) : (
                        <span className="th-muted">{t.contracts.none}</span>
                      )}
                    </td>
                    <td className="th-actions">
                      <LinkButton to="/contracts/$account" params={{ account: entry.account }} size="sm">
                        {t.contracts.open}
                      </LinkButton>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </PageSection>
    </div>
  );
}
