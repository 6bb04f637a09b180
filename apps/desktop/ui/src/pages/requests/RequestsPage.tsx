// The requests: what people wait for from the label, from mail the AI read and from the artist
// portal. Each is marked handled (filed) or not a request (dismissed), a decision on its
// suggestion; the header fetches the portal's new questions at once.

import { useQueryClient } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { useState } from "react";
import { actOp, codeOf, isInApp, isRelayRefusal, portalQuestions } from "../../bridge/bridge";
import { previewModule } from "../../data/core";
import { keys, useRequests } from "../../data/queries";
import { date } from "../../format/format";
import { useI18n } from "../../i18n/I18nProvider";
import { Icon } from "../../ui/Icon";
import { pendingReviewTarget } from "../../frame/handoff";
import { Button, EmptyState, PageHeader, PageSection, Tag } from "../../ui/components";
import { useSay } from "../../ui/Toasts";
import { homeKeys } from "../home/queries";
import { joinParts, senderName } from "../home/shape";
import "./requests.css";

interface Request {
  id: string;
  from?: string | null;
  subject?: string | null;
  what?: string | null;
  quote?: string | null;
  due?: string | null;
  daysWaiting?: number | null;
  about?: { account: string; name: string } | null;
}

// A request waiting this many days or more is shown in warn tone.
const lateDays = 7;

export function RequestsPage() {
  const { t, locale } = useI18n();
  const say = useSay();
  const client = useQueryClient();
  const navigate = useNavigate();
  const requests = useRequests();
  const [checking, setChecking] = useState(false);
  const list = (Array.isArray(requests.data) ? requests.data : []) as Request[];

  const checkPortal = async () => {
    setChecking(true);
    try {
      const count = isInApp ? await portalQuestions() : 0;
      await Promise.all([client.invalidateQueries({ queryKey: keys.requests }), client.invalidateQueries({ queryKey: keys.suggestions })]);
      say(t.requests.portalChecked(typeof count === "number" ? count : 0), "message-question-circle");
    } catch (failure) {
      const code = codeOf(failure);
      const refusals = t.live.relayRefusal as Record<string, string>;
      say(isRelayRefusal(code) && refusals[code] ? refusals[code] : t.requests.checkFailed, "alert-circle");
    } finally {
      setChecking(false);
    }
  };

  // The inbox opens on this request's own mail (the request is the inbox entry of the same id),
  // never on whichever entry comes first.
  const review = (request: Request) => {
    pendingReviewTarget.put({ id: request.id, status: "open" });
    void navigate({ to: "/inbox" });
  };

  const decide = async (request: Request, decision: "accepted" | "dismissed") => {
    try {
      if (isInApp) await actOp("suggestions.decide", { id: request.id, decision });
      else await (await previewModule()).decideExample(request.id);
    } catch {
      return;
    }
    await Promise.all([
      client.invalidateQueries({ queryKey: keys.requests }),
      client.invalidateQueries({ queryKey: keys.suggestions }),
      client.invalidateQueries({ queryKey: homeKeys.month }),
    ]);
    if (decision === "accepted") say(t.said.accepted, "check-circle");
    else say(t.said.dismissed, "x-close");
  };

  return (
    <div className="th-requests">
      <PageHeader title={t.requests.title}>
        <Button icon="link-external-01" disabled={checking} onClick={() => void checkPortal()}>
          {t.requests.checkPortal}
        </Button>
      </PageHeader>
      <PageSection>
        <p className="th-requests-intro">{t.requests.intro}</p>
        {requests.isSuccess && list.length === 0 && <EmptyState title={t.requests.empty} hint={t.requests.emptyHint} />}
        {list.length > 0 && (
          <ul className="th-requests-list">
            {list.map((request) => {
              const days = request.daysWaiting ?? 0;
              return (
                <li key={request.id} className="th-panel th-request" data-request={request.id}>
                  <div className="th-request-text">
                    <div className="th-request-tags">
                      <Tag tone={days >= lateDays ? "warn" : "plain"}>{t.requests.waiting(days)}</Tag>
                      {request.due && <Tag>{t.requests.due(date(locale, request.due))}</Tag>}
                    </div>
                    <div className="th-request-what">{request.what || request.subject || ""}</div>
                    {joinParts(senderName(request.from), request.subject) && (
                      <div className="th-request-from">
                        <Icon name="mail-01" size={14} />
                        <span>{joinParts(senderName(request.from), request.subject)}</span>
                      </div>
                    )}
                    {request.quote && <p className="th-request-quote">{t.requests.quote(request.quote)}</p>}
                    {request.about && (
                      <div className="th-request-about">
                        {t.requests.about}{" "}
                        <Link to="/contracts/$account" params={{ account: request.about.account } as never}>
                          {request.about.name}
                        </Link>
                      </div>
                    )}
                  </div>
                  <div className="th-request-actions">
                    <Button size="sm" onClick={() => review(request)}>
                      {t.requests.review}
                    </Button>
                    <Button size="sm" onClick={() => void decide(request, "dismissed")}>
                      {t.requests.notARequest}
                    </Button>
                    <Button size="sm" tone="filled" icon="check" onClick={() => void decide(request, "accepted")}>
                      {t.requests.handled}
                    </Button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </PageSection>
    </div>
  );
}
