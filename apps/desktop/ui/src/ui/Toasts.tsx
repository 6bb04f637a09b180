// Short announcements: each shows for a time that grows with its length, independently of the
// others, in a polite live region above the page.

import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from "react";
import { Icon } from "./Icon";
import type { IconName } from "./icons";

// An announcement stays 4 s plus 40 ms a character, 10 s at most.
export function toastDuration(text: string): number {
  return Math.min(10_000, 4_000 + 40 * [...text].length);
}

export type Say = (text: string, icon?: IconName) => void;

interface Announcement {
  id: number;
  text: string;
  icon: IconName;
}

const SayContext = createContext<Say | null>(null);

export function Toasts({ children }: { children?: ReactNode }) {
  const [list, setList] = useState<Announcement[]>([]);
  const next = useRef(1);
  const say = useCallback<Say>((text, icon = "check-circle") => {
    const id = next.current++;
    setList((current) => [...current, { id, text, icon }]);
    setTimeout(() => setList((current) => current.filter((entry) => entry.id !== id)), toastDuration(text));
  }, []);
  return (
    <SayContext.Provider value={say}>
      {children}
      <div className="th-toasts" role="status" aria-live="polite">
        {list.map((entry) => (
          <div key={entry.id} className="th-toast arrive">
            <Icon name={entry.icon} size={16} className="th-toast-icon" />
            <span>{entry.text}</span>
          </div>
        ))}
      </div>
    </SayContext.Provider>
  );
}

export function useSay(): Say {
  const say = useContext(SayContext);
  if (say === null) throw new Error("useSay outside Toasts");
  return say;
}
