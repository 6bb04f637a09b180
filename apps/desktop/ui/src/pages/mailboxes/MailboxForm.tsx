// The mailbox connection form: the address, the IMAP server (filled in for the common
// providers), the password with the app-password guide, the AI consent; and the block that
// signs in with Microsoft instead. The page that places the form calls connect_mailbox itself;
// the Microsoft block calls its own commands.

import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { cancelMicrosoft, codeOf, connectMicrosoft, isInApp, microsoftAvailable, openLink, setAiConsent } from "../../bridge/bridge";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import { Button, Notice, Switch } from "../../ui/components";
import {
  exampleAddress,
  exampleHost,
  exampleOwnDomainAddress,
  isMicrosoft,
  providerOf,
  sampleMicrosoftAddress,
  withAddress,
  withHost,
  type AppPasswordKey,
  type FormState,
} from "./providers";
import "./mailboxes.css";

// Whether the Microsoft block is offered: always in the preview; inside the program when
// microsoft_available answered true (asked once, never again).
export function useMicrosoftOffered(): boolean {
  const answer = useQuery({
    queryKey: ["microsoft"],
    queryFn: () => microsoftAvailable(),
    enabled: isInApp,
    staleTime: Infinity,
  });
  return !isInApp || answer.data === true;
}

function HelpField({ id, label, note, help, openAtFirst, children }: {
  id: string;
  label: string;
  note?: ReactNode;
  help: ReactNode;
  openAtFirst: boolean;
  children: ReactNode;
}) {
  const { t } = useI18n();
  const [open, setOpen] = useState(openAtFirst);
  return (
    <div className="th-help-field">
      <div className="th-help-field-head">
        <label htmlFor={id} className="th-field-label">
          {label}
        </label>
        <button
          type="button"
          className={`th-help-button${open ? " th-help-button-open" : ""}`}
          aria-label={`${t.mailHelp.help} (${label})`}
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          <Icon name="help-circle" size={16} />
        </button>
        {note && <span className="th-help-field-note">{note}</span>}
      </div>
      {children}
      {open && <div className="th-help-panel">{help}</div>}
    </div>
  );
}

function AppPasswordHelp({ which, page }: { which: AppPasswordKey; page: string }) {
  const { t } = useI18n();
  const guide = t.mailHelp.appPassword[which];
  return (
    <div className="th-app-password">
      <div className="th-app-password-title">{guide.title}</div>
      <ol>
        {guide.steps.map((step, index) => (
          <li key={index}>{step}</li>
        ))}
      </ol>
      <button type="button" className="th-link-button" onClick={() => void openLink(page)}>
        <Icon name="link-external-01" size={14} />
        {guide.link}
      </button>
      {guide.note && <p className="th-app-password-note">{guide.note}</p>}
    </div>
  );
}

export interface MailboxFormProps {
  state: FormState;
  onChange: (state: FormState) => void;
  consent: boolean;
  onConsent: (on: boolean) => void;
  focusAddress?: boolean;
}

export function MailboxForm({ state, onChange, consent, onConsent, focusAddress = false }: MailboxFormProps) {
  const { t } = useI18n();
  const microsoftOffered = useMicrosoftOffered();
  const { details, filledFor } = state;
  const provider = providerOf(details.address);
  const appPassword = provider?.appPassword ?? null;
  const address = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focusAddress) address.current?.focus();
  }, [focusAddress]);

  const passwordHelp =
    appPassword && provider?.helpPage ? <AppPasswordHelp which={appPassword} page={provider.helpPage} /> : <p>{t.mailHelp.usualPassword}</p>;

  return (
    <div className="th-mailbox-form">
      <HelpField id="th-mailbox-address" label={t.welcome.address} help={<p>{t.mailHelp.address}</p>} openAtFirst={false}>
        <input
          id="th-mailbox-address"
          ref={address}
          type="email"
          className="th-input th-selectable"
          aria-label={t.welcome.address}
          placeholder={exampleAddress}
          autoComplete="email"
          value={details.address}
          onChange={(event) => onChange(withAddress(state, event.target.value))}
        />
      </HelpField>
      {isMicrosoft(details) && <Notice>{microsoftOffered ? t.microsoft.outlookNote : t.microsoft.outlookLater}</Notice>}
      <HelpField
        id="th-mailbox-host"
        label={t.welcome.host}
        note={filledFor ? t.mailHelp.serverFilled(filledFor) : undefined}
        openAtFirst={false}
        help={
          <>
            <p>{t.mailHelp.server}</p>
            <dl className="th-server-list">
              {t.mailHelp.servers.map(([name, host]) => (
                <div key={name}>
                  <dt>{name}</dt>
                  <dd>{host}</dd>
                </div>
              ))}
            </dl>
            <p>{t.mailHelp.ownDomain(exampleOwnDomainAddress)}</p>
          </>
        }
      >
        <input
          id="th-mailbox-host"
          type="text"
          className="th-input th-selectable"
          aria-label={t.welcome.host}
          placeholder={exampleHost}
          autoComplete="off"
          spellCheck={false}
          value={details.host}
          onChange={(event) => onChange(withHost(state, event.target.value))}
        />
      </HelpField>
      {/* Starts afresh whenever the provider's app password changes. */}
      <HelpField key={appPassword ?? "usual"} id="th-mailbox-password" label={t.welcome.password} help={passwordHelp} openAtFirst={appPassword !== null}>
        <input
          id="th-mailbox-password"
          type="password"
          className="th-input th-selectable"
          aria-label={t.welcome.password}
          autoComplete="off"
          value={details.password}
          onChange={(event) => onChange({ details: { ...details, password: event.target.value }, filledFor })}
        />
        <span className="th-field-hint">{t.welcome.passwordHint}</span>
      </HelpField>
      <div className="th-consent">
        <Switch on={consent} onChange={onConsent} label={t.welcome.consent} />
        <div>
          <div className="th-consent-title">{t.welcome.consent}</div>
          <div className="th-consent-hint">{t.welcome.consentHint}</div>
        </div>
      </div>
    </div>
  );
}

// The Microsoft block: the sign-in button, the waiting row while the browser is open, the
// failure of the last attempt. `onConnected` gets the address, and whether the consent that was
// asked for could not be recorded (the mailbox is connected all the same).
export function MicrosoftSignIn({ consent, onConnected }: { consent: boolean; onConnected: (address: string, consentFailed: boolean) => void }) {
  const { t, locale } = useI18n();
  const [waiting, setWaiting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const attempt = useRef({ running: false, cancelled: false });

  // Leaving while an attempt runs cancels it.
  useEffect(
    () => () => {
      if (attempt.current.running) void cancelMicrosoft().catch(() => undefined);
    },
    [],
  );

  const start = async () => {
    setFailure(null);
    if (!isInApp) {
      onConnected(sampleMicrosoftAddress, false);
      return;
    }
    setWaiting(true);
    attempt.current = { running: true, cancelled: false };
    try {
      const connected = await connectMicrosoft(locale);
      attempt.current.running = false;
      let consentFailed = false;
      if (consent) consentFailed = !(await setAiConsent(connected.id, true).then(() => true, () => false));
      onConnected(connected.address, consentFailed);
    } catch (error) {
      if (!attempt.current.cancelled) {
        const code = codeOf(error);
        const texts = t.microsoft.errors as Record<string, string>;
        setFailure(code !== "other" && code in texts ? texts[code] : t.microsoft.errors.other);
      }
    } finally {
      attempt.current.running = false;
      setWaiting(false);
    }
  };
  const cancel = () => {
    attempt.current.cancelled = true;
    void cancelMicrosoft().catch(() => undefined);
  };

  return (
    <div className="th-microsoft">
      {waiting ? (
        <div className="th-microsoft-waiting" role="status">
          <span className="th-microsoft-dot" />
          <span>{t.microsoft.waiting}</span>
          <Button size="sm" onClick={cancel}>
            {t.microsoft.cancel}
          </Button>
        </div>
      ) : (
        <>
          <Button className="th-microsoft-button" icon="mail-01" onClick={() => void start()}>
            {t.microsoft.button}
          </Button>
          <p className="th-microsoft-hint">{t.microsoft.hint}</p>
        </>
      )}
      {failure && <Notice>{failure}</Notice>}
      <div className="th-microsoft-or">
        <span>{t.microsoft.or}</span>
      </div>
    </div>
  );
}
