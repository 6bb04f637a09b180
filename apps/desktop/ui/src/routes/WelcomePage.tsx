// The welcome flow, outside the frame: shown when the program has no open workspace.

import { useI18n } from "../i18n/I18nProvider";
import { EmptyState, TopLine } from "../ui/components";

export function WelcomePage() {
  const { t } = useI18n();
  return (
    <div className="th-welcome">
      <TopLine />
      <div className="th-welcome-bar th-drag" data-drag-region>
        <img src="/brand/mascot.png" alt="" width={32} height={32} />
        <span className="th-wordmark th-wordmark-welcome">Tallyhand</span>
      </div>
      <div className="th-welcome-body">
        <h1 className="font-display th-welcome-title">{t.welcome.title}</h1>
        <p className="th-welcome-hint">{t.welcome.hint}</p>
        <EmptyState title={t.notDesigned.title} hint={t.notDesigned.body} />
      </div>
    </div>
  );
}
