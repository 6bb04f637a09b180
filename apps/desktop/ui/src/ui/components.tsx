// The shared components every page is assembled from.

import { Link } from "@tanstack/react-router";
import { useEffect, useState, type ButtonHTMLAttributes, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { localeOf } from "../i18n/language";
import { Icon } from "./Icon";
import type { IconName } from "./icons";
import { partsAfterValue, partsOf, valueOf, yearsOffered, type MonthParts } from "./monthPicker";
import { addPressInk } from "./pressInk";

export type Tone = "filled" | "outline" | "quiet";
export type Size = "md" | "sm";

const cx = (...names: (string | false | undefined | null)[]) => names.filter(Boolean).join(" ");

function buttonClass(tone: Tone, size: Size, className?: string) {
  return cx("th-button th-press", `th-button-${tone}`, `th-button-${size}`, className);
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  tone?: Tone;
  size?: Size;
  icon?: IconName;
}

export function Button({ tone = "outline", size = "md", icon, className, children, onPointerDown, ...rest }: ButtonProps) {
  return (
    <button
      {...rest}
      type="button"
      className={buttonClass(tone, size, className)}
      onPointerDown={(event) => {
        addPressInk(event);
        onPointerDown?.(event);
      }}
    >
      {icon && <Icon name={icon} size={16} />}
      {children}
    </button>
  );
}

export interface LinkButtonProps {
  to: string;
  params?: Record<string, string>;
  search?: Record<string, string>;
  tone?: Tone;
  size?: Size;
  icon?: IconName;
  after?: IconName;
  children?: ReactNode;
}

export function LinkButton({ to, params, search, tone = "outline", size = "md", icon, after, children }: LinkButtonProps) {
  return (
    <Link to={to} params={params as never} search={search as never} className={buttonClass(tone, size)} onPointerDown={addPressInk}>
      {icon && <Icon name={icon} size={16} />}
      {children}
      {after && <Icon name={after} size={16} />}
    </Link>
  );
}

export function Tag({ tone = "plain", children }: { tone?: "plain" | "good" | "warn"; children?: ReactNode }) {
  return <span className={cx("th-tag", `th-tag-${tone}`)}>{children}</span>;
}

export function Panel({ className, children }: { className?: string; children?: ReactNode }) {
  return <div className={cx("th-panel", className)}>{children}</div>;
}

export function StatTile({ value, label }: { value: ReactNode; label: ReactNode }) {
  return (
    <div className="th-panel th-stat">
      <div className="th-stat-value font-display">{value}</div>
      <div className="th-stat-label">{label}</div>
    </div>
  );
}

export interface PageHeaderProps {
  title: ReactNode;
  back?: { to: string; label: ReactNode };
  meta?: ReactNode;
  children?: ReactNode;
}

export function PageHeader({ title, back, meta, children }: PageHeaderProps) {
  return (
    <header className="th-page-header">
      <div className="th-page-header-main">
        {back && (
          <Link to={back.to} className="th-back-link">
            <Icon name="chevron-left" size={13} />
            {back.label}
          </Link>
        )}
        <div className="th-page-header-title">
          <h1 className="font-display">{title}</h1>
          {meta}
        </div>
      </div>
      {children && <div className="th-page-header-actions">{children}</div>}
    </header>
  );
}

export function PageSection({ grey = false, narrow = false, children }: { grey?: boolean; narrow?: boolean; children?: ReactNode }) {
  return (
    <section className={cx("th-section", grey && "th-section-grey")}>
      <div className={cx("th-section-column", narrow && "th-section-narrow")}>{children}</div>
    </section>
  );
}

export function SectionTitle({ title, hint, link }: { title: ReactNode; hint?: ReactNode; link?: { to: string; label: ReactNode } }) {
  return (
    <div className="th-section-title-block">
      <div className="th-section-title">
        <h2 className="font-display">{title}</h2>
        {link && (
          <Link to={link.to} className="th-section-link">
            {link.label} →
          </Link>
        )}
      </div>
      {hint && <p className="th-section-hint">{hint}</p>}
    </div>
  );
}

export function Notice({ icon = "alert-circle", children, action }: { icon?: IconName; children?: ReactNode; action?: ReactNode }) {
  return (
    <div className="th-notice">
      <Icon name={icon} size={18} />
      <div className="th-notice-body">{children}</div>
      {action}
    </div>
  );
}

export function Fact({ label, children }: { label: ReactNode; children?: ReactNode }) {
  return (
    <dl className="th-fact">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </dl>
  );
}

export function EmptyState({ title, hint, children }: { title: ReactNode; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="th-empty">
      <div className="th-empty-title">{title}</div>
      {hint && <p className="th-empty-hint">{hint}</p>}
      {children && <div className="th-empty-actions">{children}</div>}
    </div>
  );
}

export function QuotedPassage({ before, mark, after, note }: { before?: string; mark: string; after?: string; note?: ReactNode }) {
  return (
    <figure className="th-quote th-selectable">
      <blockquote>
        {before}
        <mark>{mark}</mark>
        {after}
      </blockquote>
      {note && <figcaption>{note}</figcaption>}
    </figure>
  );
}

export function Switch({ on, onChange, label }: { on: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={cx("th-switch th-press", on && "th-switch-on")}
      onPointerDown={addPressInk}
      onClick={() => onChange(!on)}
    >
      <span className="th-switch-knob" />
    </button>
  );
}

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: ReactNode;
  hint?: ReactNode;
}

export function TextField({ label, hint, className, ...rest }: TextFieldProps) {
  const empty = (rest.type === "date" || rest.type === "month") && !rest.value;
  return (
    <label className={cx("th-field", className)}>
      {label && <span className="th-field-label">{label}</span>}
      <input {...rest} className={cx("th-input th-selectable", empty && "th-input-empty")} />
      {hint && <span className="th-field-hint">{hint}</span>}
    </label>
  );
}

export interface SelectFieldProps extends SelectHTMLAttributes<HTMLSelectElement> {
  label?: ReactNode;
  hint?: ReactNode;
}

export function SelectField({ label, hint, className, children, ...rest }: SelectFieldProps) {
  return (
    <label className={cx("th-field th-field-select", className)}>
      {label && <span className="th-field-label">{label}</span>}
      <select {...rest} className="th-select">
        {children}
      </select>
      {hint && <span className="th-field-hint">{hint}</span>}
    </label>
  );
}

export interface MonthPickerProps {
  label: string;
  hint?: ReactNode;
  value: string;
  onChange: (value: string) => void;
  size?: Size;
  years?: [number, number];
}

export function MonthPicker({ label, hint, value, onChange, size = "md", years }: MonthPickerProps) {
  const { locale, t } = useI18n();
  const [parts, setParts] = useState<MonthParts>(() => partsOf(value));
  useEffect(() => setParts((current) => partsAfterValue(current, value)), [value]);
  const choose = (next: MonthParts) => {
    setParts(next);
    onChange(valueOf(next));
  };
  const monthNames = Array.from({ length: 12 }, (_, index) => {
    const name = new Intl.DateTimeFormat(localeOf(locale), { month: "long", timeZone: "UTC" }).format(new Date(Date.UTC(2024, index, 1)));
    return name.charAt(0).toLocaleUpperCase(localeOf(locale)) + name.slice(1);
  });
  const lists = (
    <div className={cx("th-month-lists", size === "sm" && "th-month-lists-sm")}>
      <select
        aria-label={`${label}: ${t.monthPicker.month}`}
        className={cx("th-select", parts.month === "" && "th-select-empty")}
        value={parts.month}
        onChange={(event) => choose({ ...parts, month: event.target.value })}
      >
        <option value="">{t.monthPicker.month}</option>
        {monthNames.map((name, index) => (
          <option key={name} value={String(index + 1).padStart(2, "0")}>
            {name}
          </option>
        ))}
      </select>
      <select
        aria-label={`${label}: ${t.monthPicker.year}`}
        className={cx("th-select th-month-year", parts.year === "" && "th-select-empty")}
        value={parts.year}
        onChange={(event) => choose({ ...parts, year: event.target.value })}
      >
        <option value="">{t.monthPicker.year}</option>
        {yearsOffered(years, parts.year).map((year) => (
          <option key={year} value={String(year)}>
            {year}
          </option>
        ))}
      </select>
    </div>
  );
  if (size === "sm") return lists;
  return (
    <div role="group" aria-label={label} className="th-field">
      <span className="th-field-label">{label}</span>
      {lists}
      {hint && <span className="th-field-hint">{hint}</span>}
    </div>
  );
}

export function SettingRow({ title, hint, children }: { title: ReactNode; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="th-setting-row">
      <div className="th-setting-text">
        <div className="th-setting-title">{title}</div>
        {hint && <div className="th-setting-hint">{hint}</div>}
      </div>
      {children && <div className="th-setting-controls">{children}</div>}
    </div>
  );
}

export function WordGrid({ words }: { words: readonly string[] }) {
  return (
    <ol className="th-word-grid">
      {words.map((word, index) => (
        <li key={index} className="th-word">
          <span className="th-word-number">{index + 1}</span>
          <span className="th-word-text th-selectable">{word}</span>
        </li>
      ))}
    </ol>
  );
}

export function TopLine({ height = 6 }: { height?: number }) {
  return (
    <>
      <div aria-hidden="true" style={{ height, flex: "none" }} />
      <div aria-hidden="true" className="th-topline" style={{ height }} />
    </>
  );
}
