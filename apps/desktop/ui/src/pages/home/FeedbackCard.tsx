// The one question after a period's statements went out. The answer is kept in the workspace's
// setting "feedback.{month}"; Send posts it to the maker. A send that went through is reported as
// sent even when keeping "sent" fails: that store is retried quietly (and the send remembered on
// this computer meanwhile), so the same feedback is never sent twice.

import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { actOp, isInApp, sendFeedback } from "../../bridge/bridge";
import { previewModule } from "../../data/core";
import { useI18n } from "../../i18n/I18nProvider";
import { Button, Notice, SectionTitle } from "../../ui/components";
import { useSay } from "../../ui/Toasts";
import { homeKeys, useFeedback } from "./queries";
import { feedbackAnswers, feedbackRow, forgetSent, rememberSent, sentHere, storedAnswer, type FeedbackAnswer } from "./shape";

const wordsLimit = 2000;
// The quiet retries of a store that failed after a send went through.
const retryDelaysMs = [2_000, 5_000, 15_000, 60_000];

// `sent`: whether a statement of the period went out; the title says "out" only then.
export function FeedbackCard({ month, label, sent }: { month: string; label: string; sent: boolean }) {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const feedback = useFeedback(month, true);
  const [words, setWords] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [failed, setFailed] = useState(false);
  const [sentNow, setSentNow] = useState(false);
  const retrying = useRef(false);

  const stored = feedback.isSuccess ? storedAnswer(feedback.data) : null;
  const remembered = sentHere(month);

  const store = async (value: FeedbackAnswer) => {
    if (isInApp) {
      await actOp("rows.put", {
        act: "feedback.answer",
        changes: [{ table: "setting", row: feedbackRow(month), groups: { value: { v: value } } }],
      });
    } else {
      await (await previewModule()).answerExample(month, value);
    }
    await client.invalidateQueries({ queryKey: homeKeys.feedback(month) });
  };

  // Keeps "sent" in the workspace, trying again after each delay until it holds.
  const storeSent = async (value: FeedbackAnswer) => {
    if (retrying.current) return;
    retrying.current = true;
    for (let attempt = 0; ; attempt += 1) {
      try {
        await store(value);
        forgetSent(month);
        break;
      } catch {
        if (attempt >= retryDelaysMs.length) break;
        await new Promise((resolve) => setTimeout(resolve, retryDelaysMs[attempt]));
      }
    }
    retrying.current = false;
  };

  // A send remembered here whose "sent" the workspace does not hold yet: keep it now.
  useEffect(() => {
    if (!feedback.isSuccess || remembered === null) return;
    if (stored?.sent) forgetSent(month);
    else void storeSent(remembered);
    // Checked whenever the stored answer is read again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [feedback.isSuccess, feedback.data, month]);

  if (!feedback.isSuccess || feedback.isFetching && stored === null && feedback.data === undefined) return null;
  if (stored?.sent || stored?.kept || remembered !== null || sentNow) return null;

  const typed = words ?? stored?.words ?? "";

  const answer = async (choice: FeedbackAnswer["answer"]) => {
    try {
      await store({ answer: choice, words: "", sent: false, kept: false });
    } catch {
      // Nothing is shown; the card stays as it was.
    }
  };

  const keep = async () => {
    if (!stored) return;
    try {
      await store({ answer: stored.answer, words: typed, sent: false, kept: true });
    } catch {
      // Nothing is shown; the card stays as it was.
    }
  };

  const send = async () => {
    if (!stored || sending) return;
    setFailed(false);
    setSending(true);
    const value: FeedbackAnswer = { answer: stored.answer, words: typed, sent: true, kept: false };
    try {
      if (isInApp) await sendFeedback(stored.answer, month, typed, label, locale);
    } catch {
      setFailed(true);
      setSending(false);
      return;
    }
    // It went through: from here on it is sent, whatever becomes of keeping that.
    rememberSent(month, value);
    setSentNow(true);
    setSending(false);
    say(t.home.feedbackSent, "check-circle");
    void storeSent(value);
  };

  return (
    <div className="th-home-feedback" data-testid="feedback">
      <SectionTitle title={sent ? t.home.feedbackTitle : t.home.feedbackTitleIssued} hint={t.home.feedbackHint} />
      <div className="th-panel">
        {stored === null ? (
          <div className="th-home-feedback-answers">
            {feedbackAnswers.map((choice) => (
              <Button key={choice} size="sm" onClick={() => void answer(choice)}>
                {t.home.feedbackAnswers[choice]}
              </Button>
            ))}
          </div>
        ) : (
          <div className="th-home-feedback-words">
            <p>
              <strong>{t.home.feedbackAnswers[stored.answer]}.</strong> {t.home.feedbackThanks}
            </p>
            <textarea
              className="th-input th-home-feedback-text"
              rows={3}
              maxLength={wordsLimit}
              placeholder={t.home.feedbackWords}
              aria-label={t.home.feedbackWords}
              value={typed}
              onChange={(event) => setWords(event.target.value.slice(0, wordsLimit))}
            />
            {failed && (
              <div role="alert">
                <Notice icon="alert-triangle">{t.home.feedbackFailed}</Notice>
              </div>
            )}
            <div className="th-home-feedback-actions">
              <Button size="sm" tone="filled" disabled={sending} onClick={() => void send()}>
                {sending ? t.home.feedbackSending : t.home.feedbackSend}
              </Button>
              <Button size="sm" disabled={sending} onClick={() => void keep()}>
                {t.home.feedbackKeep}
              </Button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
