// Runs a subscription while the component is shown, inside the program only: a subscription
// that resolves after the component went away is ended at once; a failed one is ignored.

import { useEffect, useRef } from "react";
import { isInApp } from "../bridge/bridge";

export function useListener(subscribe: () => Promise<() => void>): void {
  const latest = useRef(subscribe);
  latest.current = subscribe;
  useEffect(() => {
    if (!isInApp) return;
    let gone = false;
    let stop: (() => void) | undefined;
    latest.current().then(
      (unsubscribe) => {
        if (gone) unsubscribe();
        else stop = unsubscribe;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
}
