// What an address shows while its screen is not designed: the area's name when the address is
// exactly one of the areas, else the panel's own title.

import { useLocation } from "@tanstack/react-router";
import { useI18n } from "../i18n/I18nProvider";
import { EmptyState, PageHeader, PageSection } from "../ui/components";

const areas = { "/reports": "reports", "/contracts": "contracts", "/catalogue": "catalogue", "/archive": "archive", "/settings": "settings" } as const;

export function NotDesignedPanel() {
  const { t } = useI18n();
  const path = useLocation({ select: (location) => location.pathname });
  const area = areas[path as keyof typeof areas];
  return (
    <div className="th-not-designed">
      <PageHeader title={area ? t.nav[area] : t.notDesigned.title} />
      <PageSection>
        <EmptyState title={t.notDesigned.title} hint={t.notDesigned.body} />
      </PageSection>
    </div>
  );
}
