// Start-up: draws the interface into the element "root".

import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { makeQueryClient } from "./data/queries";
import { I18nProvider } from "./i18n/I18nProvider";
import { makeRouter } from "./routes/router";
import "./styles/page.css";
import { ErrorBoundary } from "./ui/ErrorPanel";
import { Toasts } from "./ui/Toasts";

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
}
