// The search field at the top of a long list, with the count of rows it shows.

import { Icon } from "./Icon";

export function ListSearch({ label, value, onChange, count }: { label: string; value: string; onChange: (value: string) => void; count?: string }) {
  return (
    <div className="th-list-search" role="search">
      <span className="th-list-search-field">
        <Icon name="search-lg" size={16} className="th-list-search-icon" />
        <input
          type="search"
          className="th-input th-selectable"
          aria-label={label}
          placeholder={label}
          value={value}
          onChange={(event) => onChange(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Escape" && value !== "") {
              event.stopPropagation();
              onChange("");
            }
          }}
        />
      </span>
      {count && <span className="th-list-search-count">{count}</span>}
    </div>
  );
}
