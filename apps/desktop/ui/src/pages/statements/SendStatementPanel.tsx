// Sending an issued statement to the artist from one of the label's mailboxes. The first time a
// mailbox sends, the core answers "no_sending_settings": the panel then asks for the mailbox's
// sending server, saves it with set_sending (the password goes into the vault, never back to the
// page) and sends.

import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { codeOf, isInApp, sendStatement, setSending as saveSending } from "../../bridge/bridge";
import type { WorkspaceSummary } from "../../data/types";
import { date } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { googleSmtpHost } from "../../settings";
import { Button, Notice, SectionTitle, SelectField, TextField } from "../../ui/components";
import { useSay } from "../../ui/Toasts";
import type { PayeeRole } from "./payeeRole";
import { isRecipient, smtpHostGuess } from "./readers";
import { sendFailureText } from "./shape";
import type { StatementView } from "./StatementPage";

export interface ServerForm {
  host: string;
  port: string;
  username: string;
  password: string;
}

// The sending-server form as it first shows for a sender: the guessed host, port 465, the
// address as username and no password.
export function serverFormFor(address: string): ServerForm {
  return { host: smtpHostGuess(address), port: "465", username: address, password: "" };
}

// The mailboxes the panel offers: each with an id (in preview a mailbox without one uses its
// address); the others are left out.
export function senderMailboxes(workspace: WorkspaceSummary): { id: string; address: string }[] {
  return workspace.mailboxes
    .map((mailbox) => ({ id: mailbox.id || (isInApp ? "" : mailbox.address), address: mailbox.address }))
    .filter((mailbox) => mailbox.id !== "");
}

export interface SendStatementPanelProps {
  statement: StatementView;
  issued: string;
  period: string;
  // Who the statement goes to, named in the address hint.
  role?: PayeeRole;
  workspace: WorkspaceSummary;
  onClose: () => void;
}

export function SendStatementPanel({ statement, issued, period, role = "artist", workspace, onClose }: SendStatementPanelProps) {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const mailboxes = senderMailboxes(workspace);
  const corrected = Boolean(statement.replaces && statement.correction);
  const replacedOn = statement.replaces?.issuedOn ? date(locale, statement.replaces.issuedOn) : "";
  const [mailbox, setMailbox] = useState(mailboxes[0]?.id ?? "");
  const [to, setTo] = useState("");
  const [subject, setSubject] = useState(corrected ? t.send.subjectCorrected(period) : t.send.subjectDefault(period));
  const [message, setMessage] = useState(
    corrected
      ? t.send.textCorrected(statement.name, period, replacedOn, statement.correction?.reason ?? "", workspace.name)
      : t.send.textDefault(statement.name, period, workspace.name),
  );
  const [server, setServer] = useState<ServerForm | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);

  const sender = mailboxes.find((entry) => entry.id === mailbox);
  // A host the panel filled in from the address and the label left as it was: a guess, until a
  // sending through it has worked once.
  const guessed = server !== null && server.host.trim() !== "" && server.host.trim() === smtpHostGuess(sender?.address ?? "");
  const disabled =
    sending || !isRecipient(to) || (server !== null && (server.host.trim() === "" || server.password === ""));

  const send = async () => {
    setError(null);
    const recipient = to.trim();
    if (!isInApp) {
      say(t.send.sent(recipient), "mail-01");
      onClose();
      return;
    }
    setSending(true);
    try {
      if (server) {
        await saveSending(mailbox, server.host.trim(), server.port, server.username.trim(), server.password);
      }
      await sendStatement(mailbox, issued, recipient, subject, message);
      await client.invalidateQueries();
      say(t.send.sent(recipient), "mail-01");
      onClose();
    } catch (failure) {
      const code = codeOf(failure);
      if (code === "no_sending_settings") {
        setServer(serverFormFor(sender?.address ?? ""));
      } else {
        const text = sendFailureText(t, code);
        setError(guessed ? `${text} ${t.send.failedGuessed(server?.host.trim() ?? "")}` : text);
      }
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="th-panel th-send-panel" data-panel="send">
      <SectionTitle title={t.send.title} hint={t.send.hint} />
      {mailboxes.length === 0 ? (
        <Notice>{t.send.noMailbox}</Notice>
      ) : (
        <div className="th-send-form">
          <SelectField label={t.send.from} value={mailbox} onChange={(event) => setMailbox(event.target.value)}>
            {mailboxes.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.address}
              </option>
            ))}
          </SelectField>
          <TextField
            label={t.send.to}
            hint={t.send.toHintOf[role]}
            type="email"
            autoFocus
            value={to}
            onChange={(event) => setTo(event.target.value)}
          />
          <TextField label={t.send.subject} value={subject} onChange={(event) => setSubject(event.target.value)} />
          <label className="th-field">
            <span className="th-field-label">{t.send.message}</span>
            <textarea className="th-textarea" rows={7} value={message} onChange={(event) => setMessage(event.target.value)} />
          </label>
          <p className="th-note">{t.send.attachment}</p>
          {server && (
            <div className="th-send-server" data-form="server">
              <SectionTitle title={t.send.setupTitle} hint={t.send.setupHint(sender?.address ?? "", googleSmtpHost)} />
              <div className="th-send-server-fields">
                <TextField
                  label={t.send.host}
                  hint={guessed ? t.send.hostGuessed : undefined}
                  value={server.host}
                  onChange={(event) => setServer({ ...server, host: event.target.value })}
                />
                <TextField
                  label={t.send.port}
                  inputMode="numeric"
                  value={server.port}
                  onChange={(event) => setServer({ ...server, port: event.target.value })}
                />
                <TextField
                  label={t.send.username}
                  value={server.username}
                  onChange={(event) => setServer({ ...server, username: event.target.value })}
                />
                <TextField
                  label={t.send.password}
                  type="password"
                  value={server.password}
                  onChange={(event) => setServer({ ...server, password: event.target.value })}
                />
              </div>
            </div>
          )}
          {sending && (
            <p role="status" className="th-note th-send-progress" data-send="progress">
              {server === null
                ? t.send.sendingStored
                : guessed
                  ? t.send.sendingGuessed(server.host.trim())
                  : t.send.sendingThrough(server.host.trim())}
            </p>
          )}
          {error && (
            <div role="alert">
              <Notice icon="alert-triangle">{error}</Notice>
            </div>
          )}
          <div className="th-confirm-actions th-send-actions">
            <Button onClick={onClose}>{t.send.cancel}</Button>
            <Button tone="filled" icon="mail-01" disabled={disabled} onClick={() => void send()}>
              {sending ? t.send.sending : server ? t.send.saveAndSend : t.send.send}
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}
