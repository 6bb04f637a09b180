// A long list shown a page at a time: `usePage` keeps the page shown (a new search, or any other
// change of `restart`, starts again at the first page), and `ListPager` says where the page stands
// in the list with the way to the pages before and after. Nothing is drawn when one page holds
// the whole list.

import { useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { Button } from "./components";
import { pageOf, type ListPage } from "./pages";

export function usePage<T>(rows: readonly T[], size: number, restart: string): [ListPage<T>, (index: number) => void] {
  const [at, setAt] = useState({ index: 0, restart });
  const page = pageOf(rows, size, at.restart === restart ? at.index : 0);
  return [page, (index: number) => setAt({ index, restart })];
}

export function ListPager<T>({ page, onTurn }: { page: ListPage<T>; onTurn: (index: number) => void }) {
  const { t } = useI18n();
  if (page.lastIndex === 0) return null;
  return (
    <nav className="th-list-pager" aria-label={t.pager.label}>
      <Button size="sm" icon="chevron-left" disabled={page.index === 0} onClick={() => onTurn(page.index - 1)}>
        {t.pager.previous}
      </Button>
      <span className="th-list-pager-range">{t.pager.range(page.first, page.last, page.total)}</span>
      <Button size="sm" disabled={page.index === page.lastIndex} onClick={() => onTurn(page.index + 1)}>
        {t.pager.next}
      </Button>
    </nav>
  );
}
