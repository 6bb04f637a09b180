// The open-source licences page: every component of the program with its version, its licence
// and the licence texts, from the served "/licenses.json", filtered by name or licence.

import { useState } from "react";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, EmptyState, PageHeader, PageSection, Tag } from "../../ui/components";
import { useLicences } from "./queries";
import { filterLicences, licenceBlockId, type LicencePackage } from "./shape";
import "./settings.css";

export function LicencesPage() {
  const { t } = useI18n();
  const licences = useLicences();
  const [filter, setFilter] = useState("");
  const all = licences.data?.packages ?? [];
  const shown = filterLicences(all, filter);
  return (
    <div className="th-licences-page">
      <PageHeader title={t.licenses.title} back={{ to: "/settings/about", label: t.licenses.back }} />
      <PageSection narrow>
        <p className="th-settings-paragraph">{t.licenses.intro}</p>
        <label className="th-field th-licences-filter">
          <span className="th-field-label">{t.licenses.filter}</span>
          <input type="search" className="th-input th-selectable" value={filter} onChange={(event) => setFilter(event.target.value)} />
        </label>
        {licences.isError ? (
          <EmptyState title={t.licenses.unavailable} />
        ) : licences.isSuccess ? (
          <>
            <p className="th-licences-count" aria-live="polite">
              {t.licenses.count(shown.length, all.length)}
            </p>
            {shown.length === 0 ? (
              <p className="th-settings-paragraph">{t.licenses.none}</p>
            ) : (
              <ul className="th-licences-list">
                {shown.map((entry) => (
                  <LicenceItem key={`${entry.kind}\u0000${entry.name}\u0000${entry.version}`} entry={entry} texts={licences.data.texts} />
                ))}
              </ul>
            )}
          </>
        ) : (
          <p className="th-settings-paragraph">{t.licenses.loading}</p>
        )}
      </PageSection>
    </div>
  );
}

function LicenceItem({ entry, texts }: { entry: LicencePackage; texts: Record<string, string> }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const block = licenceBlockId(entry);
  return (
    <li className="th-licence">
      <div className="th-licence-head">
        <span className="th-licence-name th-selectable">
          <span className="th-settings-strong">{entry.name}</span> {entry.version}
        </span>
        <Tag>{entry.license}</Tag>
        {entry.texts.length > 0 && (
          <Button size="sm" aria-expanded={open} aria-controls={block} onClick={() => setOpen((value) => !value)}>
            {open ? t.licenses.hide : t.licenses.show}
          </Button>
        )}
      </div>
      {entry.texts.length > 0 && (
        <div id={block} hidden={!open} className="th-licence-texts">
          {open && (
            <>
              {entry.note && <p className="th-licence-note">{entry.note}</p>}
              {entry.texts.map((id) => (
                <pre key={id} className="th-licence-text th-selectable">
                  {texts[id] ?? ""}
                </pre>
              ))}
            </>
          )}
        </div>
      )}
    </li>
  );
}
