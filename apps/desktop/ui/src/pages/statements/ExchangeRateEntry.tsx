// The exchange rate of one currency for a period, typed by the label: read as decimal text
// (never through a floating-point number) and saved with "rates.set".

import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { actOp, codeOf, isInApp } from "../../bridge/bridge";
import { useI18n } from "../../i18n/I18nProvider";
import { Button } from "../../ui/components";
import { useSay } from "../../ui/Toasts";
import { readRate } from "./readers";
import { rateFailureText } from "./shape";

export interface ExchangeRateEntryProps {
  currency: string;
  labelCurrency: string;
  period: { from: string; to: string };
}

export function ExchangeRateEntry({ currency, labelCurrency, period }: ExchangeRateEntryProps) {
  const { t } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const [typed, setTyped] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const save = async () => {
    const rate = readRate(typed);
    if (rate === null) {
      setError(t.work.rateBad);
      return;
    }
    setError(null);
    if (!isInApp) {
      say(t.work.rateSaved(currency), "check-circle");
      return;
    }
    setSaving(true);
    try {
      await actOp("rates.set", { currency, rate, from: period.from, to: period.to });
      await client.invalidateQueries();
      say(t.work.rateSaved(currency), "check-circle");
    } catch (failure) {
      setError(rateFailureText(t, codeOf(failure)));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="th-rate-entry">
      <div className="th-rate-line">
        <span>1 {currency} =</span>
        <input
          className="th-input th-rate-input"
          inputMode="decimal"
          placeholder="0,92"
          aria-label={t.work.rateHint}
          title={t.work.rateHint}
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
        />
        <span>{labelCurrency}</span>
        <Button size="sm" tone="filled" disabled={saving || typed.trim() === ""} onClick={() => void save()}>
          {t.work.rateSave}
        </Button>
      </div>
      {error && <div className="th-rate-error th-warn">{error}</div>}
    </div>
  );
}
