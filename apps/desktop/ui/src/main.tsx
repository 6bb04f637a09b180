// Start-up: draws the interface into the element "root", then asks for the display typeface
// once the first frame has been painted.

import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { makeQueryClient } from "./data/queries";
import { I18nProvider } from "./i18n/I18nProvider";
import { makeRouter } from "./routes/router";
import { fontKitStyleSheet } from "./settings";
import "./styles/page.css";
import { ErrorBoundary } from "./ui/ErrorPanel";
import { Toasts } from "./ui/Toasts";

function addDisplayTypeface(): void {
  requestAnimationFrame(() =>
    setTimeout(() => {
      const link = document.createElement("link");
      link.rel = "stylesheet";
      link.href = fontKitStyleSheet;
      document.head.appendChild(link);
    }, 0),
  );
}

const element = document.getElementById("root");
if (element) {
  const queries = makeQueryClient();
  const router = makeRouter();
  createRoot(element).render(
    <StrictMode>
      <ErrorBoundary>
        <I18nProvider>
          <QueryClientProvider client={queries}>
            <Toasts>
              <RouterProvider router={router} />
            </Toasts>
          </QueryClientProvider>
        </I18nProvider>
      </ErrorBoundary>
    </StrictMode>,
  );
  addDisplayTypeface();
}
