// The address /settings/mailboxes on its own: the settings heading and the mailboxes section in
// one band. The settings frame places the same section among the others.

import { useI18n } from "../../i18n/I18nProvider";
import { PageHeader, PageSection } from "../../ui/components";
import { MailboxesSection } from "./MailboxesSection";

export function MailboxesPage() {
  const { t } = useI18n();
  return (
    <div className="th-mailboxes-page">
      <PageHeader title={t.nav.settings} />
      <PageSection narrow>
        <MailboxesSection />
      </PageSection>
    </div>
  );
}
