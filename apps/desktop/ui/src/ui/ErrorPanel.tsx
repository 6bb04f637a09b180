// The crash panel and the boundary that shows it when drawing fails. Its texts come straight from
// the dictionary in the system's language, so it works even when the wording provider failed.

import { Component, type ErrorInfo, type ReactNode } from "react";
import { wording } from "../i18n/dictionary";
import { pageLanguage } from "../i18n/language";
import { contactAddress } from "../settings";

export function ErrorPanel({ onReload }: { onReload?: () => void }) {
  const t = wording(pageLanguage());
  return (
    <div role="alert" className="th-error-panel">
      <div className="th-error-content">
        <h2 className="font-display">{t.crashed.title}</h2>
        <p>
          {t.crashed.body} {contactAddress}.
        </p>
        <div className="th-error-actions">
          <button type="button" className="th-button th-button-filled th-button-md th-press" onClick={() => (onReload ? onReload() : window.location.reload())}>
            {t.crashed.reload}
          </button>
          <button type="button" className="th-button th-button-outline th-button-md th-press" onClick={() => window.location.assign("/")}>
            {t.crashed.home}
          </button>
        </div>
      </div>
    </div>
  );
}

export class ErrorBoundary extends Component<{ children?: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("drawing failed", error, info.componentStack);
  }

  override render(): ReactNode {
    return this.state.failed ? <ErrorPanel /> : this.props.children;
  }
}
