// The rows and fields every tab of Preferences is built from.
import { useState, type ReactNode } from "react";
import { X } from "lucide-react";
import { splitKey } from "../../lib/texts";

// A typed number is never below the field's minimum; the maximum only limits the field.
export function raiseToMinimum(text: string, min: number): number {
  const value = Number(text);
  return Number.isFinite(value) && text.trim() !== "" ? Math.max(min, value) : min;
}

// File types are kept without a leading dot and in lower case.
export function normaliseExtension(text: string): string {
  return text.trim().replace(/^\.+/, "").toLowerCase();
}

export function Row({ title, text, children }: { title: ReactNode; text?: ReactNode; children?: ReactNode }) {
  return (
    <div className="pref-row">
      <div className="pref-text">
        <b>{title}</b>
        {text && <p>{text}</p>}
      </div>
      {children && <div className="pref-control">{children}</div>}
    </div>
  );
}

export function Group({ title, text, children }: { title: string; text?: ReactNode; children: ReactNode }) {
  return (
    <div className="pref-group">
      <div className="pref-text">
        <b>{title}</b>
        {text && <p>{text}</p>}
      </div>
      <div className="pref-stack">{children}</div>
    </div>
  );
}

export function NumberField({
  value,
  min,
  max,
  unit,
  label,
  onChange,
  onCommit,
}: {
  value: number;
  min: number;
  max: number;
  unit: string;
  label: string;
  onChange: (value: number) => void;
  onCommit: () => void;
}) {
  return (
    <span className="number-field">
      <input
        type="number"
        aria-label={label}
        min={min}
        max={max}
        value={value}
        onChange={(e) => onChange(raiseToMinimum(e.target.value, min))}
        onBlur={onCommit}
      />
      <span className="faint">{unit}</span>
    </span>
  );
}

export function ChipList({
  values,
  placeholder,
  normalise = (t) => t.trim(),
  onChange,
  label,
}: {
  values: string[];
  placeholder: string;
  normalise?: (text: string) => string;
  onChange: (values: string[]) => void;
  label: string;
}) {
  const [text, setText] = useState("");
  const add = () => {
    const value = normalise(text);
    if (value && !values.includes(value)) onChange([...values, value]);
    setText("");
  };
  return (
    <div className="chip-list">
      {values.map((v) => (
        <span key={v} className="chip mono">
          {v}
          <button type="button" className="chip-remove" aria-label={`Remove ${v}`} onClick={() => onChange(values.filter((x) => x !== v))}>
            <X size={11} />
          </button>
        </span>
      ))}
      <input
        className="chip-input"
        aria-label={label}
        placeholder={placeholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            add();
          }
        }}
        onBlur={add}
      />
    </div>
  );
}

export function keyLabel(key: string): { category: string; party: string } {
  const [category, party] = splitKey(key);
  return { category, party };
}

// " from Acme" after a learned kind of file, when it names one.
export function fromParty(party: string): string {
  return party ? ` from ${party}` : "";
}
