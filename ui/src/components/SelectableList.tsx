// A card holding a list whose rows can be chosen, under a toolbar: "Select all"
// with a caption, the list's own controls, then the actions for what is chosen.
import type { ReactNode } from "react";
import { Checkbox, PageHead, Spinner } from "./ui";

export function SelectableList({
  items,
  selected,
  onSelect,
  caption,
  controls,
  actions,
  children,
}: {
  // The rows shown: "Select all" chooses these, and only these.
  items: { id: string }[];
  selected: Set<string>;
  onSelect: (next: Set<string>) => void;
  caption: ReactNode;
  controls?: ReactNode;
  actions?: ReactNode;
  children: ReactNode;
}) {
  const allSelected = items.length > 0 && items.every((item) => selected.has(item.id));
  return (
    <div className="card">
      <div className="toolbar">
        <label className="select-all">
          <Checkbox
            label="Select all"
            checked={allSelected}
            onChange={() => onSelect(allSelected ? new Set() : new Set(items.map((item) => item.id)))}
          />
          <span>{caption}</span>
        </label>
        {controls}
        <div className="toolbar-gap" />
        {actions}
      </div>
      {children}
    </div>
  );
}

// The head of a page of suggestions until they have loaded, or when they could not be.
export function SuggestionsNotReady({ title, failed, onRetry }: { title: string; failed: boolean; onRetry: () => void }) {
  if (failed) {
    return (
      <PageHead title={title} subtitle="Could not load suggestions. Your files have not been changed by this request.">
        <button type="button" className="btn" onClick={onRetry}>
          Try again
        </button>
      </PageHead>
    );
  }
  return (
    <PageHead title={title} subtitle="Loading file suggestions…">
      <Spinner />
    </PageHead>
  );
}
