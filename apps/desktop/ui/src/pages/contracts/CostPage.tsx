// The cost entry: a cost the label paid for an artist and may recoup from their royalties. Opened
// from a contract's page, or filled in from an invoice suggestion of the inbox, which it accepts
// with its companions once the cost is stored.

import { useQueryClient } from "@tanstack/react-query";
import { useNavigate, useSearch } from "@tanstack/react-router";
import { useEffect, useState } from "react";
import { actOp, codeOf, isInApp } from "../../bridge/bridge";
import { previewModule } from "../../data/core";
import { useWorkspace } from "../../data/queries";
import { currencySymbol, shortMonth } from "../../format/format";
import { takeFormPrefill, type FormPrefill } from "../../frame/formPrefill";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, LinkButton, MonthPicker, Notice, PageHeader, PageSection, SelectField, TextField } from "../../ui/components";
import { actionFailure } from "../../ui/failure";
import { useSay } from "../../ui/Toasts";
import { useContractEntries } from "./queries";
import { accountsOf, checkCost, costFollowUp, listOf, type ContractEntry, type CostProblem } from "./shape";
import "./contracts.css";

export function CostPage() {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const navigate = useNavigate();
  const contracts = useContractEntries();
  const workspace = useWorkspace();
  const [prefill, setPrefill] = useState<FormPrefill | null>(null);
  // Opened from a contract's page, the form has that contract's artist chosen.
  const asked = useSearch({ strict: false }) as Record<string, unknown>;
  const [account, setAccount] = useState(() => accountAsked(asked.account));
  const [what, setWhat] = useState("");
  const [amount, setAmount] = useState("");
  const [month, setMonth] = useState("");
  const [share, setShare] = useState("100");
  const [problem, setProblem] = useState<CostProblem | "failed" | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  // What the inbox left waiting, taken once on arrival.
  useEffect(() => {
    const taken = takeFormPrefill("cost");
    if (!taken) return;
    setPrefill(taken);
    setWhat(taken.values.what ?? "");
    setAmount(taken.values.amount ?? "");
    setMonth(taken.values.month ?? "");
  }, []);

  const accounts = accountsOf(listOf<ContractEntry>(contracts.data));
  const chosen = accounts.find(({ entry }) => entry.account === account)?.entry;
  const currency = workspace.data?.currency || "EUR";
  const { accept, back } = costFollowUp(prefill);

  const save = async () => {
    setFailure(null);
    const checked = checkCost({ account, what, amount, month, share });
    if ("problem" in checked) {
      setProblem(checked.problem);
      return;
    }
    setProblem(null);
    setSaving(true);
    try {
      let countsFrom: string | null = null;
      if (isInApp) {
        const answer = await actOp<{ added?: unknown; counts_from?: unknown }>("costs.add", { ...checked.input });
        if (answer?.added !== true) {
          setProblem("failed");
          return;
        }
        countsFrom = typeof answer.counts_from === "string" ? answer.counts_from : null;
      }
      await acceptSuggestions(accept);
      await client.invalidateQueries();
      say(countsFrom ? t.cost.savedCountsFrom(shortMonth(locale, countsFrom)) : t.cost.saved(checked.input.what), "wallet-02");
      void navigate({ to: back });
    } catch (error) {
      setFailure(actionFailure(t, codeOf(error), t.cost.problems.failed));
    } finally {
      setSaving(false);
    }
  };

  const shownProblem = failure ?? (problem ? t.cost.problems[problem] : null);
  return (
    <div className="th-cost">
      <PageHeader title={t.cost.title} back={{ to: back, label: prefill ? t.cost.backInbox : t.cost.backContracts }} />
      <PageSection narrow>
        <p className="th-contracts-intro">{t.cost.intro}</p>
        {contracts.isSuccess && accounts.length === 0 && (
          <Notice action={<LinkButton to="/contracts/new" size="sm">{t.cost.addContract}</LinkButton>}>{t.cost.noAccount}</Notice>
        )}
        <div className="th-contract-form-fields th-cost-fields">
          <SelectField label={t.cost.artist} value={account} onChange={(event) => setAccount(event.target.value)}>
            <option value="">{t.cost.chooseArtist}</option>
            {accounts.map(({ entry }) => (
              <option key={entry.account} value={entry.account}>
                {entry.name}
              </option>
            ))}
          </SelectField>
          <TextField label={t.cost.what} placeholder={t.cost.whatPlaceholder} value={what} onChange={(event) => setWhat(event.target.value)} />
          <TextField
            label={t.cost.amount(currencySymbol(locale, currency))}
            hint={chosen?.profitSplit ? `${t.cost.amountHint} ${t.cost.offProfit}` : t.cost.amountHint}
            placeholder="480"
            inputMode="decimal"
            value={amount}
            onChange={(event) => setAmount(event.target.value)}
          />
          <MonthPicker label={t.cost.month} value={month} onChange={setMonth} />
          <TextField
            label={t.cost.recoupable}
            hint={t.cost.recoupableHint}
            inputMode="decimal"
            value={share}
            onChange={(event) => setShare(event.target.value)}
          />
        </div>
        {shownProblem && (
          <div role="alert">
            <Notice icon="alert-triangle">{shownProblem}</Notice>
          </div>
        )}
        <div className="th-contract-form-actions">
          <Button onClick={() => void navigate({ to: back })}>{t.cost.cancel}</Button>
          <Button tone="filled" disabled={saving} onClick={() => void save()}>
            {t.cost.save}
          </Button>
        </div>
      </PageSection>
    </div>
  );
}

// The suggestion the cost came from, then its companions, in order. Their answers are not read:
// the cost is stored whatever they say.
async function acceptSuggestions(ids: string[]): Promise<void> {
  for (const id of ids) {
    try {
      if (isInApp) await actOp("suggestions.decide", { id, decision: "accepted" });
      else await (await previewModule()).decideExample(id);
    } catch {
      // The suggestion stays open in the inbox, where the label can file it by hand.
    }
  }
}

// The account the address names: the router reads a search value that looks like a number or
// JSON as one, and an account id is always text.
function accountAsked(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number") return String(value);
  return "";
}
