// A section whose content is not part of this version of the page: its heading and one line.

import { useI18n } from "../../i18n/I18nProvider";
import type { Dictionary } from "../../i18n/dictionary";
import { SectionTitle } from "../../ui/components";

export function SectionLater({ title }: { title: (t: Dictionary) => string }) {
  const { t } = useI18n();
  return <SectionTitle title={title(t)} hint={t.settings.sectionLater} />;
}
