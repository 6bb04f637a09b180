// Said on the mapping page when a choice took a role from another column (the refund column
// follows the type of sale when both were one column): which column lost which role, with the way
// to give it back before saving.

import { useI18n } from "../../i18n/I18nProvider";
import { Button, Notice } from "../../ui/components";
import type { LostRole, SheetColumn } from "./mappingText";

export function RoleMovedNotice({ lost, columns, onUndo }: { lost: LostRole[]; columns: SheetColumn[]; onUndo: () => void }) {
  const { t } = useI18n();
  const fields = t.mapping.fields as Record<string, { name: string }>;
  const nameOf = (index: number | undefined) => columns.find((entry) => entry.index === index)?.name ?? "";
  return (
    <div role="status" data-testid="role-moved">
      <Notice
        icon="alert-triangle"
        action={
          <Button size="sm" onClick={onUndo}>
            {t.sales.roleUndo}
          </Button>
        }
      >
        {lost.map((entry) => (
          <div key={entry.role}>
            {entry.to === undefined
              ? t.sales.roleDropped(nameOf(entry.column), fields[entry.role]?.name ?? entry.role)
              : t.sales.roleMoved(nameOf(entry.column), fields[entry.role]?.name ?? entry.role, nameOf(entry.to))}
          </div>
        ))}
      </Notice>
    </div>
  );
}
