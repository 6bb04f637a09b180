// The updates section (when Tallyhand looks for a new version, and the updater's block) and the
// about section (the publisher, the maker's pages, the licences, the diagnostics copy).

import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { diagnostics, isInApp, openLink, updateState } from "../../bridge/bridge";
import { keys } from "../../data/queries";
import { UpdatesPanel } from "../../frame/UpdateReadyCard";
import { useI18n } from "../../i18n/I18nProvider";
import type { Language } from "../../i18n/language";
import { contactAddress, makerSite } from "../../settings";
import { useSay } from "../../ui/Toasts";
import { Button, LinkButton, Notice, SectionTitle, SettingRow } from "../../ui/components";

export function UpdatesSection() {
  const { t } = useI18n();
  // The same question as the panel's, answered once for both.
  const updates = useQuery({ queryKey: keys.updates, queryFn: () => updateState(), enabled: isInApp });
  const hint = updates.data?.status === "not_set_up" ? t.updates.sectionHintNotSetUp : t.updates.sectionHint;
  return (
    <>
      <SectionTitle title={t.updates.section} hint={hint} />
      <div className="th-settings-rows">
        <UpdatesPanel />
      </div>
    </>
  );
}

const paths = {
  fr: { privacy: "/fr/confidentialite", terms: "/fr/conditions", support: "/fr/aide" },
  en: { privacy: "/en/privacy", terms: "/en/terms", support: "/en/support" },
} as const;

// The maker's links in the page's language.
export function aboutLinks(language: Language) {
  return {
    privacy: makerSite + paths[language].privacy,
    terms: makerSite + paths[language].terms,
    support: makerSite + paths[language].support,
    contact: `mailto:${contactAddress}`,
  };
}

export function AboutSection() {
  const { t, locale } = useI18n();
  const links = aboutLinks(locale);
  return (
    <>
      <SectionTitle title={t.about.section} />
      <div className="th-settings-rows">
        <SettingRow title={t.about.publisher} hint={t.about.publisherHint} />
        <div className="th-settings-links">
          <Button size="sm" icon="link-external-01" onClick={() => void openLink(links.privacy)}>
            {t.about.privacy}
          </Button>
          <Button size="sm" icon="link-external-01" onClick={() => void openLink(links.terms)}>
            {t.about.terms}
          </Button>
          <Button size="sm" icon="help-circle" onClick={() => void openLink(links.support)}>
            {t.about.support}
          </Button>
          <Button size="sm" icon="mail-01" onClick={() => void openLink(links.contact)}>
            {t.about.contact}
          </Button>
        </div>
        <SettingRow title={t.about.licenses} hint={t.about.licensesHint}>
          <LinkButton to="/settings/licenses" size="sm" after="chevron-right">
            {t.about.licenses}
          </LinkButton>
        </SettingRow>
        <CopyDiagnostics />
      </div>
    </>
  );
}

const previewDiagnostics = "Tallyhand (preview)\nworkspace: example\n";

// Writes the text to the clipboard: as one rich item whose text is still being produced, so that
// the writing begins within the click, else (no rich items) once the text is there.
export async function copyText(text: Promise<string>): Promise<void> {
  const clipboard = navigator.clipboard;
  if (typeof ClipboardItem !== "undefined" && typeof clipboard?.write === "function") {
    try {
      const item = new ClipboardItem({ "text/plain": text.then((value) => new Blob([value], { type: "text/plain" })) });
      await clipboard.write([item]);
      return;
    } catch (failure) {
      if (!(failure instanceof TypeError)) throw failure;
    }
  }
  await clipboard.writeText(await text);
}

export function CopyDiagnostics() {
  const { t } = useI18n();
  const say = useSay();
  const [copying, setCopying] = useState(false);
  const [failed, setFailed] = useState(false);
  const copy = async () => {
    setFailed(false);
    setCopying(true);
    const text = isInApp ? diagnostics() : Promise.resolve(previewDiagnostics);
    text.catch(() => undefined);
    try {
      await copyText(text);
      say(t.live.diagnosticsCopied, "copy-01");
    } catch {
      setFailed(true);
    } finally {
      setCopying(false);
    }
  };
  return (
    <>
      <SettingRow title={t.live.diagnosticsTitle} hint={t.live.diagnosticsNote}>
        <Button size="sm" icon="copy-01" disabled={copying} onClick={() => void copy()}>
          {t.live.diagnosticsCopy}
        </Button>
      </SettingRow>
      {failed && (
        <div className="th-settings-notice" data-notice="diagnostics">
          <Notice>{t.live.diagnosticsFailed}</Notice>
        </div>
      )}
    </>
  );
}
