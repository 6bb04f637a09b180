// What the label says of a whole file that does not say it itself: its currency (any currency
// in circulation, the likely ones first), the country of all its sales and their type.

import { useState } from "react";
import { countries } from "../../format/format";
import { isoCountries, isoCountryName, isoCurrencyName } from "../../format/isoCodes";
import { useI18n } from "../../i18n/I18nProvider";
import { SelectField, TextField } from "../../ui/components";
import { useLabelSettings } from "../settings/queries";
import { fixedSaleTypes, offeredCurrencies, otherCurrencies, type FixedSaleType, type MappingChoices, type Sheet } from "./mappingText";

// The currency select: a column of the file, or one currency for every amount: the sheet's and
// the label's first, the usual ones next, then every other one, narrowed by a search on its
// name or code.
export function CurrencyChoice({
  sheet,
  choices,
  onColumn,
  onFixed,
}: {
  sheet: Sheet;
  choices: MappingChoices;
  onColumn: (column: number) => void;
  onFixed: (currency: string) => void;
}) {
  const { t, locale } = useI18n();
  const label = useLabelSettings();
  const [search, setSearch] = useState("");
  const chosen = choices.columns.currency;
  const value = chosen !== undefined ? `column:${chosen}` : choices.currency ? `fixed:${choices.currency}` : "";
  const offered = offeredCurrencies(sheet.currency, label.data?.currency);
  const others = otherCurrencies(offered, (code) => isoCurrencyName(locale, code), search, choices.currency);
  // Every currency whose code or name holds the search.
  const found = (typed: string) => otherCurrencies([], (code) => isoCurrencyName(locale, code), typed).map((entry) => entry.code);
  // A fixed currency outside every list (one a stored guess gave) is still shown as chosen.
  const outside = choices.currency && chosen === undefined && !offered.includes(choices.currency) && !others.some((entry) => entry.code === choices.currency);
  return (
    <>
      <select
        className="th-select"
        aria-label={t.mapping.fields.currency.name}
        value={value}
        onChange={(event) => {
          const [kind, rest] = event.target.value.split(":");
          if (kind === "column") onColumn(Number(rest));
          else onFixed(rest);
        }}
      >
        {value === "" && (
          <option value="" disabled>
            {t.mapping.currencyChoose}
          </option>
        )}
        {sheet.columns.map((entry) => (
          <option key={entry.index} value={`column:${entry.index}`}>
            {entry.name}
          </option>
        ))}
        {offered.map((code) => (
          <option key={code} value={`fixed:${code}`}>
            {t.mapping.always(code)}
          </option>
        ))}
        {outside && <option value={`fixed:${choices.currency}`}>{t.mapping.always(choices.currency ?? "")}</option>}
        {others.length > 0 && (
          <optgroup label={t.fileWide.otherCurrencies}>
            {others.map(({ code, name }) => (
              <option key={code} value={`fixed:${code}`}>
                {t.fileWide.alwaysNamed(code, name)}
              </option>
            ))}
          </optgroup>
        )}
      </select>
      <TextField
        className="th-map-currency-search"
        label={t.fileWide.currencySearch}
        hint={search.trim() !== "" && found(search).length === 0 ? t.fileWide.currencyNoneFound : t.fileWide.currencySearchHint}
        value={search}
        onChange={(event) => {
          const typed = event.target.value;
          setSearch(typed);
          // A search that finds exactly one currency, among the first ones or the others, chooses it.
          const matches = found(typed);
          if (typed.trim() !== "" && matches.length === 1) onFixed(matches[0]);
        }}
      />
    </>
  );
}

// The country of every line of a file without a territory column: none (they count as sales in
// the label's own country), the label's country, the usual ones, then every other one by name.
export function TerritoryChoice({ home, value, onChange }: { home?: string; value: string | null | undefined; onChange: (country: string | null) => void }) {
  const { t, locale } = useI18n();
  const first = [...(home ? [home] : []), ...countries.map((country) => country.code).filter((code) => code !== home)];
  const rest = isoCountries
    .filter((code) => !first.includes(code))
    .map((code) => ({ code, name: isoCountryName(locale, code) }))
    .sort((a, b) => a.name.localeCompare(b.name));
  return (
    <SelectField label={t.fileWide.territory} hint={t.fileWide.territoryHint} value={value ?? ""} onChange={(event) => onChange(event.target.value || null)}>
      <option value="">{t.fileWide.territoryNone}</option>
      {first.map((code) => (
        <option key={code} value={code}>
          {isoCountryName(locale, code)}
        </option>
      ))}
      <optgroup label={t.fileWide.otherCountries}>
        {rest.map(({ code, name }) => (
          <option key={code} value={code}>
            {name}
          </option>
        ))}
      </optgroup>
    </SelectField>
  );
}

// The channel and usage of every line of a file without a type-of-sale column; none leaves them
// to the store's name.
export function SaleTypeChoice({ value, onChange }: { value: string; onChange: (type: FixedSaleType | null) => void }) {
  const { t } = useI18n();
  return (
    <SelectField label={t.fileWide.saleType} hint={t.fileWide.saleTypeHint} value={value} onChange={(event) => onChange((event.target.value || null) as FixedSaleType | null)}>
      <option value="">{t.fileWide.saleTypeNone}</option>
      {fixedSaleTypes.map((type) => (
        <option key={type} value={type}>
          {t.fileWide.saleTypes[type]}
        </option>
      ))}
    </SelectField>
  );
}

// The choice's fixed sale type, "channel/usage", or the empty text.
export function fixedSaleTypeOf(choices: MappingChoices): string {
  return choices.channel ? `${choices.channel}/${choices.usage ?? "other"}` : "";
}

// The choices with the sale type given (or taken back).
export function withSaleType(choices: MappingChoices, type: FixedSaleType | null): MappingChoices {
  const next = { ...choices };
  if (type === null) {
    delete next.channel;
    delete next.usage;
  } else {
    const [channel, usage] = type.split("/");
    next.channel = channel;
    next.usage = usage;
  }
  return next;
}
