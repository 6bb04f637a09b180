// The settings page: the navigation of its sections beside the chosen section, which the address
// names.

import { Link, useLocation } from "@tanstack/react-router";
import { useWorkspace } from "../../data/queries";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import { PageHeader } from "../../ui/components";
import { useSettingsSummary } from "./queries";
import { sectionIds, sections } from "./sections";
import { sectionOf } from "./shape";
import "./settings.css";

export function SettingsNav({ current }: { current: string }) {
  const { t } = useI18n();
  return (
    <nav aria-label={t.settings.sectionsNav} className="th-settings-nav">
      {sections.map((section) => {
        const here = section.id === current;
        return (
          <Link
            key={section.id}
            to={`/settings/${section.id}`}
            aria-current={here ? "page" : undefined}
            className={here ? "th-settings-nav-entry th-settings-nav-current" : "th-settings-nav-entry"}
          >
            <Icon name={section.icon} size={18} solid={here} />
            <span>{section.title(t)}</span>
          </Link>
        );
      })}
    </nav>
  );
}

export function SettingsPage() {
  const { t } = useI18n();
  const path = useLocation({ select: (location) => location.pathname });
  const current = sectionOf(path, sectionIds);
  const workspace = useWorkspace();
  const settings = useSettingsSummary();
  const Content = (sections.find((section) => section.id === current) ?? sections[0]).Content;
  return (
    <div className="th-settings-page">
      <PageHeader title={t.nav.settings} />
      <div className="th-settings">
        <SettingsNav current={current} />
        <div className="th-settings-content">
          {workspace.isSuccess && !settings.isPending && (
            <div key={current} className="th-settings-column" data-section={current}>
              <Content />
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
