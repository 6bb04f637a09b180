// The label section: the label's name and language, its country, currency, statement period and
// next due month, and the switch for native notifications on this computer.

import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { actOp, codeOf, isInApp, setNotifications } from "../../bridge/bridge";
import { previewModule } from "../../data/core";
import { keys, useWorkspace } from "../../data/queries";
import { countries, countryName, currencyName, longDate } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { useSay } from "../../ui/Toasts";
import { Button, MonthPicker, Notice, SectionTitle, SettingRow, Switch, Tag } from "../../ui/components";
import { actionFailure } from "../../ui/failure";
import { settingsKeys, useLabelSettings, useNotifications, useOnboarding, type LabelSettingsAnswer } from "./queries";
import { nextOf, periodText } from "./shape";

const lengths = [1, 3, 6, 12] as const;

export function LabelSection() {
  const { t, locale } = useI18n();
  const workspace = useWorkspace();
  return (
    <>
      <SectionTitle title={t.settings.workspace} />
      <div className="th-settings-rows">
        <SettingRow title={t.settings.name}>
          <span className="th-settings-value">
            {workspace.data?.name}
            {workspace.data?.example && <Tag>{t.example}</Tag>}
          </span>
        </SettingRow>
        <SettingRow title={t.settings.language}>
          <span className="th-settings-value">{locale === "fr" ? "Français" : "English"}</span>
        </SettingRow>
        <LabelSettings />
        <NotificationSettings />
      </div>
    </>
  );
}

// A setting row written with `rows.put`: the act names the row.
function putSetting(row: "label.country" | "statements.next_due", value: string) {
  return actOp("rows.put", { act: row, changes: [{ table: "setting", row, groups: { value: { v: value } } }] });
}

export function LabelSettings() {
  const onboarding = useOnboarding();
  const label = useLabelSettings();
  if (!onboarding.isSuccess || !label.isSuccess) return null;
  return <LabelRows stored={label.data} onboardingCountry={onboarding.data?.country ?? ""} onboardingNextDue={onboarding.data?.nextDue ?? null} />;
}

function LabelRows({ stored, onboardingCountry, onboardingNextDue }: { stored: LabelSettingsAnswer; onboardingCountry: string; onboardingNextDue: string | null }) {
  const { t, locale } = useI18n();
  const client = useQueryClient();
  const say = useSay();
  const [country, setCountry] = useState<string | undefined>();
  const storedDue = onboardingNextDue ?? stored.nextDue ?? "";
  const [month, setMonth] = useState<string>(storedDue);
  const [saving, setSaving] = useState(false);
  const [length, setLength] = useState<number | undefined>();
  const [problem, setProblem] = useState<string | undefined>();

  const saveRow = async (row: "label.country" | "statements.next_due", value: string, onFailure?: () => void) => {
    setSaving(true);
    try {
      if (isInApp) {
        await putSetting(row, value);
        await Promise.all([client.invalidateQueries({ queryKey: keys.onboarding }), client.invalidateQueries({ queryKey: keys.history })]);
      }
      say(t.said.settingSaved);
    } catch {
      onFailure?.();
    } finally {
      setSaving(false);
    }
  };

  const change = async (call: () => Promise<unknown>) => {
    setProblem(undefined);
    setSaving(true);
    try {
      await call();
      setLength(undefined);
      await client.invalidateQueries();
      say(t.said.settingSaved);
    } catch (failure) {
      const code = codeOf(failure);
      const texts = t.settings.settingProblems as Record<string, string>;
      setProblem(Object.hasOwn(texts, code) ? texts[code] : actionFailure(t, code, t.settings.settingProblems.other));
    } finally {
      setSaving(false);
    }
  };

  const chooseCurrency = (currency: string) => {
    if (!isInApp) return;
    void change(() => actOp("label.currency", { currency }));
  };

  const applyLength = (months: number) =>
    void change(async () => {
      if (isInApp) await actOp("statements.period_length", { months });
      else await (await previewModule()).setPeriodLengthExample(months);
    });

  const shownLength = length ?? stored.periodMonths;
  const next = (months: number) => nextOf(stored.nextByLength, months);
  const pending = length !== undefined && length !== stored.periodMonths ? length : undefined;
  const pendingNext = pending === undefined ? undefined : next(pending);
  const endsOn = stored.current?.endsOn ?? next(stored.periodMonths)?.endsOn;

  return (
    <>
      <SettingRow title={t.settings.country} hint={t.settings.countryHint}>
        <select
          aria-label={t.settings.country}
          className="th-select th-settings-select"
          value={country ?? onboardingCountry ?? ""}
          disabled={saving}
          onChange={(event) => {
            const code = event.target.value;
            setCountry(code);
            void saveRow("label.country", code, () => setCountry(undefined));
          }}
        >
          <option value="" disabled>
            {t.settings.country}
          </option>
          {countries.map((entry) => (
            <option key={entry.code} value={entry.code}>
              {countryName(locale, entry.code)}
            </option>
          ))}
        </select>
      </SettingRow>
      <SettingRow title={t.settings.currency} hint={stored.currencyLocked ? t.settings.currencyLocked(stored.currency) : t.settings.currencyHint}>
        <select
          aria-label={t.settings.currency}
          className="th-select th-settings-select"
          value={stored.currency}
          disabled={saving || stored.currencyLocked}
          onChange={(event) => chooseCurrency(event.target.value)}
        >
          {stored.currencies.map((code) => (
            <option key={code} value={code}>
              {currencyName(locale, code)}
            </option>
          ))}
        </select>
      </SettingRow>
      <SettingRow title={t.settings.length} hint={t.settings.lengthHint(shownLength)}>
        <select
          aria-label={t.settings.length}
          className="th-select th-settings-select"
          value={String(shownLength)}
          onChange={(event) => {
            const months = Number(event.target.value);
            setLength(months === stored.periodMonths ? undefined : months);
          }}
        >
          {lengths.map((months) => {
            const period = next(months);
            const option = t.settings.lengthOption(months);
            return (
              <option key={months} value={String(months)}>
                {period ? t.settings.lengthOptionNext(option, periodText(t, locale, period)) : option}
              </option>
            );
          })}
        </select>
      </SettingRow>
      {pending !== undefined && (
        <div className="th-settings-notice" data-notice="length">
          <Notice
            icon="alert-triangle"
            action={
              <div className="th-settings-notice-actions">
                <Button size="sm" onClick={() => setLength(undefined)}>
                  {t.work.cancel}
                </Button>
                <Button size="sm" tone="filled" disabled={saving} onClick={() => applyLength(pending)}>
                  {t.settings.lengthChange}
                </Button>
              </div>
            }
          >
            {t.settings.lengthConfirm(pending, pendingNext ? periodText(t, locale, pendingNext) : null)}
            {pendingNext?.transitional ? ` ${t.settings.lengthShorter}` : ""}
          </Notice>
        </div>
      )}
      {problem && (
        <div className="th-settings-notice" data-notice="problem">
          <Notice>{problem}</Notice>
        </div>
      )}
      <SettingRow title={t.settings.nextDue} hint={endsOn ? `${t.settings.nextDueHint} ${t.settings.periodEnds(longDate(locale, endsOn))}` : t.settings.nextDueHint}>
        <MonthPicker label={t.settings.nextDue} size="sm" value={month} onChange={setMonth} years={[new Date().getFullYear() - 1, new Date().getFullYear() + 3]} />
        <Button size="sm" disabled={saving || month === "" || month === storedDue} onClick={() => void saveRow("statements.next_due", month)}>
          {t.settings.save}
        </Button>
      </SettingRow>
    </>
  );
}

export function NotificationSettings() {
  const { t } = useI18n();
  const client = useQueryClient();
  const say = useSay();
  const notifications = useNotifications();
  const [local, setLocal] = useState(true);
  const on = isInApp ? notifications.data?.on !== false : local;
  const blocked = isInApp && on && notifications.data?.allowed === "no";
  const toggle = async (next: boolean) => {
    if (!isInApp) {
      setLocal(next);
      return;
    }
    try {
      const answer = await setNotifications(next);
      client.setQueryData(settingsKeys.notifications, answer);
      say(next ? t.said.notificationsOn : t.said.notificationsOff);
    } catch {
      // The switch stays as the last answer says.
    }
  };
  return (
    <>
      <SettingRow title={t.settings.notifications} hint={t.settings.notificationsHint}>
        <Switch on={on} label={t.settings.notifications} onChange={(next) => void toggle(next)} />
      </SettingRow>
      {blocked && (
        <div className="th-settings-notice" data-notice="notifications">
          <Notice icon="alert-triangle">{t.settings.notificationsBlocked}</Notice>
        </div>
      )}
    </>
  );
}
