// The "mailboxes" section of the settings: the label's connected mailboxes with their state and
// reading figures, the AI switch of each, its removal, and the connection of a further mailbox
// (with an address and a password, or by signing in with Microsoft). It draws only its own
// block, so that the settings frame can place it among the other sections.

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { codeOf, connectMailbox, isInApp, removeMailbox, setAiConsent } from "../../bridge/bridge";
import { core, previewModule } from "../../data/core";
import { keys, useWorkspace } from "../../data/queries";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, Notice, SectionTitle, Switch } from "../../ui/components";
import { useSay } from "../../ui/Toasts";
import { MailboxForm, MicrosoftSignIn, useMicrosoftOffered } from "./MailboxForm";
import { canConnect, emptyDetails, googleImapHost, normalised, type FormState } from "./providers";
import { mailboxHint, type MailStat } from "./shape";
import "./mailboxes.css";

export const settingsKey = ["settings"] as const;
const secondReadMs = 2_500;

// Read again now and then while the section is open, so that each mailbox's reading figures
// follow the mail as it is read.
export const mailFiguresReadAgainMs = 5_000;

export function useSettings() {
  return useQuery({
    queryKey: settingsKey,
    queryFn: () => core.settings(),
    refetchInterval: isInApp ? mailFiguresReadAgainMs : false,
    // The window may be behind another one while the mail is read.
    refetchIntervalInBackground: true,
  });
}

const closedForm: FormState = { details: emptyDetails, filledFor: null };

export function MailboxesSection() {
  const { t } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const workspace = useWorkspace();
  const settings = useSettings();

  // Each mailbox's state (reading, up to date, …) is the workspace's: read again with the figures.
  useEffect(() => {
    if (!isInApp) return;
    const timer = window.setInterval(() => void client.invalidateQueries({ queryKey: keys.workspace }), mailFiguresReadAgainMs);
    return () => window.clearInterval(timer);
  }, [client]);

  const [consentFailed, setConsentFailed] = useState<string | null>(null);
  const [removeFailed, setRemoveFailed] = useState(false);
  const [confirming, setConfirming] = useState<string | null>(null);

  const mailboxes = workspace.data?.mailboxes ?? [];
  const aiMailboxes: string[] = settings.data?.aiMailboxes ?? [];
  const stats: MailStat[] = (settings.data?.mailStats ?? []) as MailStat[];

  const connected = async (address: string, failed: boolean) => {
    await client.invalidateQueries();
    say(t.said.mailboxConnected(address), "mail-01");
    setConsentFailed(failed ? address : null);
  };

  const switchAi = async (mailbox: { id: string; address: string }, on: boolean) => {
    try {
      if (isInApp) await setAiConsent(mailbox.id, on);
      else await (await previewModule()).switchAiExample(mailbox.address, on);
    } catch {
      // The switch stays as the settings say; nothing is shown.
      return;
    }
    if (consentFailed === mailbox.address) setConsentFailed(null);
    await client.invalidateQueries({ queryKey: settingsKey });
    say(t.said.settingSaved);
    if (on) window.setTimeout(() => void client.invalidateQueries({ queryKey: settingsKey }), secondReadMs);
  };

  const remove = async (mailbox: { id: string; address: string }) => {
    setRemoveFailed(false);
    setConfirming(null);
    try {
      if (isInApp) await removeMailbox(mailbox.id);
    } catch {
      setRemoveFailed(true);
      return;
    }
    if (consentFailed === mailbox.address) setConsentFailed(null);
    await client.invalidateQueries();
    say(t.said.mailboxRemoved(mailbox.address));
  };

  return (
    <div className="th-mailboxes">
      <SectionTitle title={t.settings.mailboxes} hint={t.settings.mailboxesHint} />
      {mailboxes.length > 0 && (
        <div className="th-panel th-mailbox-list">
          {mailboxes.map((mailbox) => {
            const on = aiMailboxes.includes(mailbox.address);
            const stat = stats.find((entry) => entry.id === mailbox.id);
            return (
              <div className="th-setting-row" key={mailbox.id || mailbox.address} data-mailbox={mailbox.address}>
                <div className="th-setting-text">
                  <div className="th-setting-title">{mailbox.address}</div>
                  <div className="th-setting-hint">{mailboxHint(t, mailbox.state, stat, on)}</div>
                </div>
                <div className="th-setting-controls th-mailbox-controls">
                  <span className="th-mailbox-ai">{t.settings.aiSwitch}</span>
                  <Switch on={on} onChange={(value) => void switchAi(mailbox, value)} label={t.settings.aiReads} />
                  {confirming === mailbox.address ? (
                    <>
                      <Button size="sm" tone="filled" onClick={() => void remove(mailbox)}>
                        {t.settings.removeConfirm}
                      </Button>
                      <Button size="sm" onClick={() => setConfirming(null)}>
                        {t.settings.connectCancel}
                      </Button>
                    </>
                  ) : (
                    <Button size="sm" tone="quiet" aria-label={t.settings.removeNamed(mailbox.address)} onClick={() => setConfirming(mailbox.address)}>
                      {t.settings.remove}
                    </Button>
                  )}
                </div>
              </div>
            );
          })}
        </div>
      )}
      {consentFailed && <Notice>{t.settings.consentFailed(consentFailed)}</Notice>}
      {removeFailed && <Notice>{t.settings.removeFailed}</Notice>}
      <ConnectMailbox onConnected={connected} />
    </div>
  );
}

// A further mailbox: the button, then the card with the Microsoft block and the form. It keeps
// the details, the consent, the problem of the last attempt and the connecting mark; once a
// mailbox is connected it hands the address on (with whether the consent failed) and closes.
export function ConnectMailbox({ onConnected }: { onConnected: (address: string, consentFailed: boolean) => Promise<void> }) {
  const { t } = useI18n();
  const microsoftOffered = useMicrosoftOffered();
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState<FormState>(closedForm);
  const [consent, setConsent] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [connecting, setConnecting] = useState(false);

  const close = () => {
    setOpen(false);
    setForm(closedForm);
    setConsent(false);
    setProblem(null);
  };

  const connect = async () => {
    const details = normalised(form.details);
    setProblem(null);
    if (!isInApp) {
      await onConnected(details.address, false);
      close();
      return;
    }
    setConnecting(true);
    let id: string;
    try {
      id = await connectMailbox(details.host, details.address, details.password);
    } catch (error) {
      const code = codeOf(error);
      const texts = t.settings.mailErrors;
      setProblem(
        code === "mail_server_unreachable"
          ? texts.mail_server_unreachable(googleImapHost)
          : code === "sign_in_refused" || code === "mail_server_not_secure"
            ? texts[code]
            : texts.other,
      );
      setConnecting(false);
      return;
    }
    // The mailbox is connected from here on, whatever the consent call answers.
    let failed = false;
    if (consent) failed = !(await setAiConsent(id, true).then(() => true, () => false));
    setConnecting(false);
    await onConnected(details.address, failed);
    close();
  };

  return !open ? (
    <div className="th-mailbox-connect">
      <Button icon="mail-01" onClick={() => setOpen(true)}>
        {t.settings.connect}
      </Button>
    </div>
  ) : (
    <div className="th-panel th-mailbox-card">
      <h3 className="font-display th-mailbox-card-title">{t.welcome.mailTitle}</h3>
      <p className="th-mailbox-card-hint">{t.welcome.mailHint}</p>
      {microsoftOffered && <MicrosoftSignIn consent={consent} onConnected={(address, failed) => void onConnected(address, failed).then(close)} />}
      <MailboxForm state={form} onChange={setForm} consent={consent} onConsent={setConsent} focusAddress />
      {problem && <Notice>{problem}</Notice>}
      <div className="th-mailbox-card-actions">
        <Button onClick={close}>{t.settings.connectCancel}</Button>
        <Button tone="filled" disabled={!canConnect(form.details) || connecting} onClick={() => void connect()}>
          {connecting ? t.welcome.working : t.settings.connectDo}
        </Button>
      </div>
    </div>
  );
}
