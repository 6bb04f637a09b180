// The AI reading section: whether the AI reads the label's mail on this computer and why not, a
// retry, the month's usage, the documents waiting or read, and why reading documents failed.

import { useQueryClient } from "@tanstack/react-query";
import { Link } from "@tanstack/react-router";
import { useEffect, useState } from "react";
import { aiAccess, codeOf, isInApp, isRelayRefusal } from "../../bridge/bridge";
import { useWorkspace } from "../../data/queries";
import { useI18n } from "../../i18n/I18nProvider";
import { useSay } from "../../ui/Toasts";
import { Button, Notice, SectionTitle } from "../../ui/components";
import { settingsKeys, useSettingsSummary } from "./queries";
import { aiErrorsOf, aiFacts, aiStatus, keyProblemOf, usagePercent, type AiProblem } from "./shape";

const keyWaitMs = 3_000;
const keyWaitRounds = 4;
const count = (value: unknown) => (typeof value === "number" && value > 0 ? value : 0);

export function AiSection() {
  const { t } = useI18n();
  const settings = useSettingsSummary({ live: isInApp });
  const workspace = useWorkspace();
  const client = useQueryClient();
  const [problem, setProblem] = useState<AiProblem>(null);
  const summary = settings.data;
  const facts = aiFacts(summary?.aiKey === true, summary?.aiMailboxes ?? [], workspace.data?.mailboxes ?? []);
  const waitingForKey = isInApp && summary !== undefined && !summary.aiKey && facts.wanted;

  // While the key is wanted but absent, the summary is read again every 3 s; after the fourth
  // read without a key the AI counts as unreachable.
  useEffect(() => {
    if (!waitingForKey) return;
    let rounds = 0;
    const timer = setInterval(() => {
      rounds += 1;
      void client.invalidateQueries({ queryKey: settingsKeys.settings });
      if (rounds >= keyWaitRounds) {
        clearInterval(timer);
        setProblem((known) => known ?? "unreachable");
      }
    }, keyWaitMs);
    return () => clearInterval(timer);
  }, [waitingForKey, summary?.aiKey, facts.wanted, client]);

  if (!summary) return <SectionTitle title={t.settings.ai} hint={t.settings.aiHint} />;
  const percent = usagePercent(summary.aiCap, summary.aiSpent);
  const [usageBefore, usageAfter] = t.live.aiUsage("\u0001").split("\u0001");
  const waiting = count(summary.aiWaiting);
  const done = count(summary.aiDone);
  const errors = facts.wanted ? aiErrorsOf(summary.aiErrors) : [];
  const why = t.live.aiWhy as Record<string, string>;
  return (
    <>
      <SectionTitle title={t.settings.ai} hint={t.settings.aiHint} />
      <AiAccessCard facts={facts} problem={keyProblemOf(summary.aiProblem) ?? problem} setProblem={setProblem} />
      <div className="th-settings-usage">
        <div className="th-settings-usage-line">
          <span>
            {usageBefore}
            <span className="th-settings-strong">{percent}</span>
            {usageAfter}
          </span>
          {facts.wanted && waiting > 0 && (
            <span className="th-settings-usage-waiting">
              <span>{t.live.aiWaiting(waiting)}</span>
              {!summary.aiKey && <span> {t.live.aiWaitingForKey}</span>}
            </span>
          )}
        </div>
        <div className="th-settings-bar" aria-hidden="true">
          <div className="th-settings-bar-fill" style={{ width: `${percent}%` }} />
        </div>
        <p className="th-settings-usage-hint">
          {done > 0 ? `${t.live.aiRead(done)} ` : ""}
          {t.live.aiResets}
        </p>
      </div>
      {errors.map((error) => (
        <div key={error.code} className="th-settings-notice" data-ai-error={error.code}>
          <Notice action={error.code === "bad_key" ? <AiRetryButton /> : undefined}>
            {t.live.aiFailed(error.count, Object.hasOwn(why, error.code) ? why[error.code] : why.other)}
          </Notice>
        </div>
      ))}
    </>
  );
}

function AiAccessCard({ facts, problem, setProblem }: { facts: ReturnType<typeof aiFacts>; problem: AiProblem; setProblem: (problem: AiProblem) => void }) {
  const { t } = useI18n();
  const client = useQueryClient();
  const say = useSay();
  const [busy, setBusy] = useState(false);
  const status = aiStatus(facts, problem);
  const line = {
    on: t.live.aiOn,
    notInChain: t.live.aiNotInChain,
    relayRefusal: t.live.relayRefusal.relay_busy,
    keyUnreachable: t.live.aiKeyUnreachable,
    noKey: t.live.aiNoKey,
    unreachable: t.live.aiUnreachableShort,
    starting: t.live.aiStarting,
    notHere: t.live.aiNotHere,
    off: t.live.aiOff,
  }[status];
  const retry = async () => {
    if (!isInApp) return;
    setBusy(true);
    try {
      const answer = await aiAccess();
      if (answer === "on") {
        setProblem(null);
        await client.invalidateQueries({ queryKey: settingsKeys.settings });
        say(t.live.aiSwitchedOn, "check-circle");
      } else {
        // The service answered, with no key for this label.
        setProblem("no_key");
        say(t.live.aiRetried(t.live.aiNoKey), "alert-triangle");
      }
    } catch (failure) {
      const code = codeOf(failure);
      const now = code === "not_in_chain" ? "not_in_chain" : isRelayRefusal(code) ? "relay_busy" : "key_unreachable";
      setProblem(now);
      const said = { not_in_chain: t.live.aiNotInChain, relay_busy: t.live.relayRefusal.relay_busy, key_unreachable: t.live.aiKeyUnreachable }[now];
      say(t.live.aiRetried(said), "alert-triangle");
    } finally {
      setBusy(false);
      // What the fetch left is read again: the summary carries its code.
      void client.invalidateQueries({ queryKey: settingsKeys.settings });
    }
  };
  return (
    <div className="th-panel th-settings-ai-card" data-status={status}>
      <span className={facts.on ? "th-settings-dot th-settings-dot-on" : "th-settings-dot"} aria-hidden="true" />
      <div className="th-settings-ai-text">
        <div className="th-setting-title">{t.live.aiTitle}</div>
        <div className="th-setting-hint">{line}</div>
      </div>
      {(!facts.wanted || !facts.here) && (
        <Link to="/settings/mailboxes" className="th-settings-link">
          {t.settings.mailboxes}
        </Link>
      )}
      {!facts.on && facts.wanted && facts.here && problem !== null && (
        <Button size="sm" disabled={busy} onClick={() => void retry()}>
          {busy ? t.live.aiRetrying : t.live.aiRetry}
        </Button>
      )}
    </div>
  );
}

// The retry of a "bad_key" notice: its answer and failure are ignored; the summary then shows
// what remains.
function AiRetryButton() {
  const { t } = useI18n();
  const client = useQueryClient();
  return (
    <Button
      size="sm"
      disabled={!isInApp}
      onClick={() =>
        void aiAccess()
          .catch(() => undefined)
          .then(() => client.invalidateQueries({ queryKey: settingsKeys.settings }))
      }
    >
      {t.live.aiRetry}
    </Button>
  );
}
