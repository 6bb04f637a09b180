// What the import page says of a file as soon as it is chosen, before anything else: a file
// already imported (the inspection knows it), and a file that is no table at all.

import { useNavigate } from "@tanstack/react-router";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import { Button, PageSection } from "../../ui/components";
import { periodLabel } from "../statements/readers";
import "./fileVerdicts.css";

export interface SameFile {
  report: { id: string; name: string; from?: string; to?: string };
}

// The earlier import of the very same file, said at the top of the preview: saving it would only
// be refused.
export function SameFileNotice({ duplicate }: { duplicate: SameFile }) {
  const { t, locale } = useI18n();
  const navigate = useNavigate();
  const { name, from, to } = duplicate.report;
  const period = from && to ? periodLabel(t, locale, { from, to }) : "";
  return (
    <div className="th-import-same-file" role="alert" data-testid="same-file">
      <Icon name="alert-triangle" size={20} />
      <strong>{period ? t.importFile.sameFile(name, period) : t.importer.problems.report_same_file}</strong>
      <Button size="sm" onClick={() => void navigate({ to: "/reports" })}>
        {t.importFile.sameFileAction}
      </Button>
    </div>
  );
}

// The name of the file being imported, with its icon.
export function FileName({ name }: { name: string }) {
  return (
    <div className="th-file-name">
      <Icon name="table" size={16} />
      <span>{name}</span>
    </div>
  );
}

// A file that opened but holds no rows and columns: nothing to teach, another file to choose.
export function NotATable({ file, onChoose }: { file: string; onChoose: () => void }) {
  const { t } = useI18n();
  return (
    <PageSection narrow>
      <h2 className="font-display th-import-heading">{t.importFile.notTableTitle}</h2>
      <FileName name={file} />
      <p className="th-import-text">{t.importFile.notTableText(file)}</p>
      <div className="th-import-actions">
        <Button tone="filled" onClick={onChoose}>
          {t.importer.another}
        </Button>
      </div>
    </PageSection>
  );
}

// A table that holds no amount at all (a report that counts plays): nothing for a statement, so
// no columns to teach; another file to choose.
export function NoMoney({ file, onChoose }: { file: string; onChoose?: () => void }) {
  const { t } = useI18n();
  return (
    <PageSection narrow>
      <h2 className="font-display th-import-heading">{t.importFile.noMoneyTitle}</h2>
      <FileName name={file} />
      <p className="th-import-text" data-testid="no-money">
        {t.importFile.noMoneyText(file)}
      </p>
      {onChoose && (
        <div className="th-import-actions">
          <Button tone="filled" onClick={onChoose}>
            {t.importer.another}
          </Button>
        </div>
      )}
    </PageSection>
  );
}
