// The sections of the settings page, in the order of its navigation: one line each, with the
// address piece, icon, title and content of the section.

import type { ReactNode } from "react";
import type { Dictionary } from "../../i18n/dictionary";
import type { IconName } from "../../ui/icons";
import { AboutSection, UpdatesSection } from "./AboutSection";
import { AiSection } from "./AiSection";
import { BackupsSection, HistorySection } from "./HistorySection";
import { LabelSection } from "./LabelSection";
import { MailboxesSection } from "../mailboxes/MailboxesSection";
import { SectionLater } from "./SectionLater";

export interface SettingsSection {
  id: string;
  icon: IconName;
  title: (t: Dictionary) => string;
  Content: () => ReactNode;
}

export const sections: readonly SettingsSection[] = [
  { id: "label", icon: "disc-01", title: (t) => t.settings.workspace, Content: LabelSection },
  { id: "mailboxes", icon: "mail-01", title: (t) => t.settings.mailboxes, Content: MailboxesSection },
  { id: "ai", icon: "eye", title: (t) => t.settings.ai, Content: AiSection },
  { id: "computers", icon: "lock-01", title: (t) => t.settings.devices, Content: () => <SectionLater title={(t) => t.settings.devices} /> },
  { id: "history", icon: "clock-rewind", title: (t) => t.settings.history, Content: HistorySection },
  { id: "backups", icon: "archive", title: (t) => t.settings.backups, Content: BackupsSection },
  { id: "updates", icon: "download-01", title: (t) => t.updates.section, Content: UpdatesSection },
  { id: "about", icon: "help-circle", title: (t) => t.about.section, Content: AboutSection },
];

export const sectionIds = sections.map((section) => section.id);
