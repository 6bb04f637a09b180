// The welcome flow, outside the frame: create a label's workspace, join one, restore one from a
// backup, or open again one this computer holds but could not open.

import { useNavigate } from "@tanstack/react-router";
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  codeOf,
  connectMailbox,
  createWorkspace,
  isInApp,
  isRelayRefusal,
  joinFinish,
  joinStart,
  normaliseWords,
  openWorkspace,
  pickBackupFile,
  relayBusyPauseMs,
  recoveryWords,
  recoveryWordsSeen,
  restoreWorkspace,
  setAiConsent,
  workspaceState,
} from "../../bridge/bridge";
import { countries, currencies, currencyName, groupsOfFour, systemCountry, usualCurrency } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, Notice, SelectField, Switch, Tag, TextField, TopLine, WordGrid } from "../../ui/components";
import { MailboxForm, MicrosoftSignIn, useMicrosoftOffered } from "../mailboxes/MailboxForm";
import { canConnect, emptyDetails, googleImapHost, normalised, type FormState } from "../mailboxes/providers";
import { exampleBackup, exampleJoinCode, exampleWords, fileNameOf, labelWrites, sendWrites, wordCount } from "./flow";

type Mode = "create" | "join" | "restore" | "locked" | "renewed";

const createSteps = 4;
const joinSteps = 3;
const restoreSteps = 2;
const joinPollMs = 2_500;

function pick<T extends string>(table: Record<string, string>, code: string, fallback: string): string {
  return code !== "other" && code in table ? table[code as T] : fallback;
}

export function WelcomePage() {
  const { t, locale } = useI18n();
  const navigate = useNavigate();
  const goHome = () => void navigate({ to: "/" });

  const [mode, setMode] = useState<Mode>("create");
  const [locked, setLocked] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  // create
  const [step, setStep] = useState(1);
  const [name, setName] = useState("");
  const [country, setCountry] = useState(() => systemCountry());
  const [currency, setCurrency] = useState(() => usualCurrency(systemCountry()));
  const [months, setMonths] = useState(6);
  const [kitConfirmed, setKitConfirmed] = useState(false);
  const [words, setWords] = useState<readonly string[]>(isInApp ? [] : exampleWords);
  const [founded, setFounded] = useState(false);
  const writesDone = useRef<Set<string>>(new Set());
  const [settingsPending, setSettingsPending] = useState(false);
  const [mailForm, setMailForm] = useState<FormState>({ details: emptyDetails, filledFor: null });
  const [mailConsent, setMailConsent] = useState(false);
  // Whether the mailbox step connected one: the last step says what happens next only then.
  const [mailboxConnected, setMailboxConnected] = useState(false);
  const microsoftOffered = useMicrosoftOffered();

  // join
  const [joinWords, setJoinWords] = useState("");
  const [joinCode, setJoinCode] = useState<string | null>(null);
  const [joined, setJoined] = useState(false);
  const [joinFailed, setJoinFailed] = useState(false);
  const pausedUntil = useRef(0);

  // restore
  const [backupPath, setBackupPath] = useState<string | null>(null);
  const [restoreWords, setRestoreWords] = useState("");
  const [restored, setRestored] = useState(false);

  useEffect(() => {
    if (!isInApp) return;
    workspaceState().then(
      async (state) => {
        if (state === "locked") {
          setLocked(true);
          setMode("locked");
        } else if (state === "open") {
          // A workspace whose words were never confirmed: new ones, shown before anything else.
          const renewed = await recoveryWords();
          if (renewed !== null) {
            setWords(renewed);
            setMode("renewed");
          }
        }
      },
      () => undefined,
    );
  }, []);

  // The join poll: inside the program, while a code is shown and the join is neither done nor failed.
  useEffect(() => {
    if (!isInApp || mode !== "join" || joinCode === null || joined || joinFailed) return;
    let stopped = false;
    // One call at a time: the call that joins runs the first sync round, which can outlast the
    // poll's interval, and a call behind it would find the join already taken and fail.
    let asking = false;
    const timer = setInterval(() => {
      if (asking || Date.now() < pausedUntil.current) return;
      asking = true;
      joinFinish().then(
        (answer) => {
          asking = false;
          if (stopped) return;
          setMessage(null);
          if (answer === true) {
            stopped = true;
            setJoined(true);
          }
        },
        (failure) => {
          asking = false;
          if (stopped) return;
          const code = codeOf(failure);
          if (code === "relay_unreachable") setMessage(t.welcome.joinOffline);
          else if (code === "relay_busy") {
            pausedUntil.current = Date.now() + relayBusyPauseMs;
            setMessage(t.live.relayRefusal.relay_busy);
          } else {
            setJoinFailed(true);
            setMessage(t.welcome.joinFailed);
          }
        },
      );
    }, joinPollMs);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [mode, joinCode, joined, joinFailed, t]);

  const leaveTo = (next: Mode) => {
    setMessage(null);
    setMode(next);
  };
  const backFromSide = () => leaveTo(locked ? "locked" : "create");
  const nextStep = () => {
    setMessage(null);
    setStep((current) => Math.min(createSteps, current + 1));
  };

  // The label's settings after the founding: sent in order, each only once it succeeded; a
  // failure leaves a notice on the later steps, and every later step tries the rest again.
  const writing = useRef<Promise<void> | null>(null);
  const writeSettings = async () => {
    if (writing.current) await writing.current;
    writing.current = (async () => {
      const outcome = await sendWrites(labelWrites({ name, country, currency, months }), writesDone.current);
      writesDone.current = outcome.done;
      setSettingsPending(!outcome.complete);
    })();
    try {
      await writing.current;
    } finally {
      writing.current = null;
    }
  };

  const createContinue = async () => {
    if (!isInApp) return nextStep();
    setBusy(true);
    try {
      if (!founded) {
        let answer: string[];
        try {
          answer = await createWorkspace();
        } catch (failure) {
          if (codeOf(failure) === "workspace_exists") {
            setLocked(true);
            setMode("locked");
            setMessage(null);
          } else {
            setMessage(t.welcome.failed);
          }
          return;
        }
        // The words are the only copy the label will ever see: keep them before anything else.
        setWords(answer);
        setFounded(true);
      }
      nextStep();
      await writeSettings();
    } finally {
      setBusy(false);
    }
  };

  // The mailbox step: connected (with the consent when asked), then the next step. A consent
  // that fails after the mailbox connected is said on the next step; the mailbox stays connected.
  const mailboxDone = (address: string | null, consentFailed: boolean) => {
    setMailForm({ details: emptyDetails, filledFor: null });
    setMailboxConnected(true);
    laterStep();
    if (address && consentFailed) setMessage(t.settings.consentFailed(address));
  };
  const mailboxContinue = async () => {
    if (!isInApp) return mailboxDone(null, false);
    const details = normalised(mailForm.details);
    setBusy(true);
    try {
      let id: string;
      try {
        id = await connectMailbox(details.host, details.address, details.password);
      } catch (failure) {
        const code = codeOf(failure);
        const texts = t.settings.mailErrors;
        setMessage(
          code === "mail_server_unreachable"
            ? texts.mail_server_unreachable(googleImapHost)
            : code === "sign_in_refused" || code === "mail_server_not_secure"
              ? texts[code]
              : t.welcome.mailFailed,
        );
        return;
      }
      const consentFailed = mailConsent && !(await setAiConsent(id, true).then(() => true, () => false));
      mailboxDone(details.address, consentFailed);
    } finally {
      setBusy(false);
    }
  };

  const laterStep = () => {
    nextStep();
    if (isInApp && founded && settingsPending) void writeSettings();
  };

  // The words were shown and the user says they are written down: the program is told so, and
  // only then does the flow go on (until it knows, the words count as never seen).
  const wordsNoted = async (then: () => void) => {
    setMessage(null);
    if (!isInApp) return then();
    setBusy(true);
    try {
      await recoveryWordsSeen();
    } catch {
      setMessage(t.welcome.kitNotNoted);
      return;
    } finally {
      setBusy(false);
    }
    then();
  };

  const retryWrites = async () => {
    setBusy(true);
    try {
      await writeSettings();
    } finally {
      setBusy(false);
    }
  };

  const joinContinue = async () => {
    setMessage(null);
    if (!isInApp) {
      setJoinCode(exampleJoinCode);
      return;
    }
    setBusy(true);
    try {
      setJoinCode(await joinStart(joinWords));
    } catch (failure) {
      const code = codeOf(failure);
      if (code === "invite_not_valid") setMessage(t.welcome.joinFailed);
      else if (isRelayRefusal(code)) setMessage(t.live.relayRefusal.relay_busy);
      else setMessage(t.welcome.joinOffline);
    } finally {
      setBusy(false);
    }
  };

  const retryOpen = async () => {
    setMessage(null);
    if (!isInApp) return;
    setBusy(true);
    try {
      await openWorkspace();
      goHome();
    } catch (failure) {
      setMessage(pick(t.welcome.lockedProblems, codeOf(failure), t.welcome.lockedProblems.other));
    } finally {
      setBusy(false);
    }
  };

  const chooseBackup = async () => {
    setMessage(null);
    if (!isInApp) {
      setBackupPath(exampleBackup);
      return;
    }
    try {
      const path = await pickBackupFile();
      if (path) setBackupPath(path);
    } catch {
      // A dialog that could not open changes nothing.
    }
  };

  const restore = async () => {
    setMessage(null);
    if (!isInApp) {
      setRestored(true);
      return;
    }
    if (!backupPath) return;
    setBusy(true);
    try {
      await restoreWorkspace(backupPath, normaliseWords(restoreWords));
      setRestored(true);
    } catch (failure) {
      setMessage(pick(t.welcome.restoreProblems, codeOf(failure), t.welcome.restoreProblems.other));
    } finally {
      setBusy(false);
    }
  };

  const exampleTag = isInApp ? null : <Tag tone="warn">{t.settings.exampleWords}</Tag>;
  let stepText: string | null = null;
  let screen: ReactNode;

  if (mode === "renewed") {
    screen = (
      <Screen title={t.welcome.renewedTitle} hint={t.welcome.renewedHint}>
        <KitWords words={words} confirmed={kitConfirmed} onConfirm={setKitConfirmed} busy={busy} action={t.welcome.open}
          onDone={() => void wordsNoted(goHome)} />
      </Screen>
    );
  } else if (mode === "locked") {
    screen = (
      <Screen title={t.welcome.lockedTitle} hint={t.welcome.lockedHint}>
        <Actions>
          <button type="button" className="th-link" onClick={() => leaveTo("restore")}>
            {t.welcome.lockedRestore}
          </button>
          <Button tone="filled" disabled={busy} onClick={() => void retryOpen()}>
            {busy ? t.welcome.working : t.welcome.lockedRetry}
          </Button>
        </Actions>
      </Screen>
    );
  } else if (mode === "restore") {
    stepText = t.welcome.step(restored ? 2 : 1, restoreSteps);
    screen = restored ? (
      <Screen title={t.welcome.restoreDoneTitle} hint={t.welcome.restoreDoneHint}>
        <p className="th-welcome-text">{t.welcome.restoreDoneSync}</p>
        <Actions>
          <span />
          <Button tone="filled" onClick={goHome}>
            {t.welcome.open}
          </Button>
        </Actions>
      </Screen>
    ) : (
      <Screen title={t.welcome.restoreTitle} hint={t.welcome.restoreHint}>
        <div className="th-field">
          <span className="th-field-label">{t.welcome.restoreFile}</span>
          <div className="th-welcome-file">
            <Button size="sm" onClick={() => void chooseBackup()}>
              {t.welcome.restorePick}
            </Button>
            <span className="th-welcome-file-name">{backupPath ? fileNameOf(backupPath) : t.welcome.restoreNoFile}</span>
          </div>
        </div>
        <label className="th-field">
          <span className="th-field-label">{t.welcome.restoreWords}</span>
          <textarea
            className="th-input th-textarea th-selectable"
            rows={4}
            value={restoreWords}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            onChange={(event) => setRestoreWords(event.target.value)}
          />
        </label>
        <Actions>
          <button type="button" className="th-link" onClick={backFromSide}>
            {t.welcome.back}
          </button>
          <Button tone="filled" disabled={busy || backupPath === null || wordCount(restoreWords) !== 24} onClick={() => void restore()}>
            {busy ? t.welcome.working : t.welcome.restoreDo}
          </Button>
        </Actions>
      </Screen>
    );
  } else if (mode === "join") {
    stepText = t.welcome.step(joined ? 3 : joinCode !== null ? 2 : 1, joinSteps);
    if (joined) {
      screen = (
        <Screen title={t.welcome.joinDoneTitle} hint={t.welcome.joinDoneHint}>
          <Actions>
            <span />
            <Button tone="filled" onClick={goHome}>
              {t.welcome.open}
            </Button>
          </Actions>
        </Screen>
      );
    } else if (joinCode !== null) {
      screen = (
        <Screen title={t.welcome.joinCodeTitle} hint={t.welcome.joinCodeHint} tag={exampleTag}>
          <div className="th-welcome-code font-display">{groupsOfFour(joinCode)}</div>
          {!joinFailed && (
            <div className="th-welcome-waiting">
              <span className="th-dot" />
              {t.welcome.joinWaiting}
            </div>
          )}
          <Actions>
            <button
              type="button"
              className="th-link"
              onClick={() => {
                setJoinCode(null);
                setJoinFailed(false);
                setMessage(null);
              }}
            >
              {t.welcome.back}
            </button>
            <span />
          </Actions>
        </Screen>
      );
    } else {
      screen = (
        <Screen title={t.welcome.joinTitle} hint={t.welcome.joinHint}>
          <label className="th-field">
            <span className="th-field-label">{t.welcome.joinWords}</span>
            <textarea
              className="th-input th-textarea th-selectable"
              rows={3}
              autoFocus
              value={joinWords}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              onChange={(event) => setJoinWords(event.target.value)}
            />
          </label>
          <Actions>
            <button type="button" className="th-link" onClick={() => leaveTo("create")}>
              {t.welcome.create}
            </button>
            <Button tone="filled" disabled={busy || wordCount(joinWords) !== 12} onClick={() => void joinContinue()}>
              {busy ? t.welcome.working : t.welcome.next}
            </Button>
          </Actions>
        </Screen>
      );
    }
  } else {
    stepText = t.welcome.step(step, createSteps);
    const pending = settingsPending && step > 2 && (
      <Notice action={<Button size="sm" disabled={busy} onClick={() => void retryWrites()}>{t.welcome.lockedRetry}</Button>}>
        {t.welcome.settingsPending}
      </Notice>
    );
    if (step === 1) {
      screen = (
        <Screen title={t.welcome.nameTitle} hint={t.welcome.nameHint}>
          <TextField label={t.welcome.nameLabel} value={name} autoFocus onChange={(event) => setName(event.target.value)} />
          <SelectField
            label={t.settings.country}
            value={country}
            onChange={(event) => {
              setCountry(event.target.value);
              setCurrency(usualCurrency(event.target.value));
            }}
          >
            <option value="" disabled>
              {t.settings.currencyChoose}
            </option>
            {countries.map((entry) => (
              <option key={entry.code} value={entry.code}>
                {entry[locale]}
              </option>
            ))}
          </SelectField>
          <SelectField label={t.settings.currency} hint={t.settings.currencyHint} value={currency} onChange={(event) => setCurrency(event.target.value)}>
            <option value="" disabled>
              {t.settings.currencyChoose}
            </option>
            {currencies.map((code) => (
              <option key={code} value={code}>
                {currencyName(locale, code)}
              </option>
            ))}
          </SelectField>
          <SelectField label={t.settings.length} hint={t.settings.lengthHint(months)} value={String(months)} onChange={(event) => setMonths(Number(event.target.value))}>
            {[1, 3, 6, 12].map((count) => (
              <option key={count} value={String(count)}>
                {t.settings.lengthOption(count)}
              </option>
            ))}
          </SelectField>
          <Actions>
            <span />
            <Button tone="filled" disabled={busy || name.trim() === "" || currency === ""} onClick={() => void createContinue()}>
              {busy ? t.welcome.working : t.welcome.next}
            </Button>
          </Actions>
          <div className="th-welcome-links">
            <button type="button" className="th-link" onClick={() => leaveTo("join")}>
              {t.welcome.joinLink}
            </button>
            <button type="button" className="th-link" onClick={() => leaveTo("restore")}>
              {t.welcome.restoreLink}
            </button>
          </div>
        </Screen>
      );
    } else if (step === 2) {
      screen = (
        <Screen title={t.welcome.kitTitle} hint={t.welcome.kitHint} tag={exampleTag}>
          <KitWords words={words} confirmed={kitConfirmed} onConfirm={setKitConfirmed} busy={busy} action={t.welcome.next}
            onDone={() => void wordsNoted(laterStep)} />
        </Screen>
      );
    } else if (step === 3) {
      screen = (
        <Screen title={t.welcome.mailTitle} hint={t.welcome.mailHint}>
          {pending}
          {microsoftOffered && <MicrosoftSignIn consent={mailConsent} onConnected={(address, failed) => mailboxDone(address, failed)} />}
          <MailboxForm state={mailForm} onChange={setMailForm} consent={mailConsent} onConsent={setMailConsent} focusAddress />
          <Actions>
            <Button onClick={laterStep}>{t.welcome.skip}</Button>
            <Button tone="filled" disabled={busy || !canConnect(mailForm.details)} onClick={() => void mailboxContinue()}>
              {busy ? t.welcome.working : t.welcome.next}
            </Button>
          </Actions>
        </Screen>
      );
    } else {
      screen = (
        <Screen title={t.welcome.doneTitle} hint={mailboxConnected ? t.welcome.doneHint : t.welcome.doneHintNoMailbox}>
          {pending}
          <Actions>
            <span />
            <Button tone="filled" onClick={goHome}>
              {t.welcome.open}
            </Button>
          </Actions>
        </Screen>
      );
    }
  }

  return (
    <div className="th-welcome">
      <TopLine height={3} />
      <div className="th-welcome-bar th-drag" data-drag-region>
        <img src="/brand/mascot.png" alt="" width={32} height={32} />
        <span className="th-wordmark th-wordmark-welcome">Tallyhand</span>
        {stepText && <span className="th-welcome-step">{stepText}</span>}
      </div>
      <div className="th-welcome-body">
        <div className="th-panel th-welcome-card">{screen}</div>
        {message && (
          <div className="th-welcome-message" role="alert">
            {message}
          </div>
        )}
      </div>
    </div>
  );
}

function Screen({ title, hint, tag, children }: { title: string; hint: string; tag?: ReactNode; children?: ReactNode }) {
  return (
    <>
      <div className="th-welcome-head">
        <h1 className="font-display th-welcome-title">{title}</h1>
        {tag}
      </div>
      <p className="th-welcome-hint">{hint}</p>
      {children}
    </>
  );
}

function Actions({ children }: { children?: ReactNode }) {
  return <div className="th-welcome-actions">{children}</div>;
}

// The recovery words, the switch saying they are written down, and the button that goes on once
// it is on.
function KitWords(props: {
  words: readonly string[];
  confirmed: boolean;
  onConfirm: (on: boolean) => void;
  busy: boolean;
  action: string;
  onDone: () => void;
}) {
  const { t } = useI18n();
  return (
    <>
      <WordGrid words={props.words} />
      <label className="th-welcome-switch">
        <Switch on={props.confirmed} onChange={props.onConfirm} label={t.welcome.kitConfirm} />
        <span>{t.welcome.kitConfirm}</span>
      </label>
      <Actions>
        <span />
        <Button tone="filled" disabled={!props.confirmed || props.busy} onClick={props.onDone}>
          {props.action}
        </Button>
      </Actions>
    </>
  );
}
