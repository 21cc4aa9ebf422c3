// Small building blocks every view uses.
import { Fragment, useEffect, useRef, type ReactNode } from "react";
import { Loader2 } from "lucide-react";
import markUrl from "../assets/mark.svg";
import { BAND_LABELS, confidenceBand } from "../lib/format";

export function Logo({ size = 28 }: { size?: number }) {
  return <img className="logo" src={markUrl} width={size} height={size} alt="" draggable={false} />;
}

export function Wordmark() {
  // The i is a dotless i, so the mark's own dot can be styled.
  return (
    <span className="wordmark">
      <b>
        Vantol<span className="wordmark-i">ı</span>
      </b>
    </span>
  );
}

// A path that a narrow box wraps after its separators rather than letter by
// letter; its text is the path as given.
export function PathText({ path }: { path: string }) {
  const pieces = path.split(/(?<=[\\/])/);
  return (
    <>
      {pieces.map((piece, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {piece}
        </Fragment>
      ))}
    </>
  );
}

export function Spinner({ size = 16, label }: { size?: number; label?: string }) {
  return <Loader2 className="spin" size={size} aria-label={label} aria-hidden={label ? undefined : true} />;
}

// The on/off controls; `label` names them for screen readers.
interface ToggleProps {
  checked: boolean;
  onChange: (value: boolean) => void;
  label: string;
  disabled?: boolean;
}

export function Switch({ checked, onChange, label, disabled }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className={`switch${checked ? " on" : ""}`}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span className="switch-knob" />
    </button>
  );
}

export function PageHead({ title, subtitle, children }: { title: string; subtitle?: ReactNode; children?: ReactNode }) {
  return (
    <header className="page-head">
      <div>
        <h1>{title}</h1>
        {subtitle && <p className="page-sub">{subtitle}</p>}
      </div>
      {children && <div className="page-head-controls">{children}</div>}
    </header>
  );
}

export function EmptyState({ icon, title, children }: { icon: ReactNode; title: string; children?: ReactNode }) {
  return (
    <div className="empty">
      <div className="empty-icon">{icon}</div>
      <h2>{title}</h2>
      {children && <div className="empty-text">{children}</div>}
    </div>
  );
}

export function ConfidencePill({ value }: { value: number }) {
  if (value >= 100) return <span className="pill pill-high">Your choice</span>;
  const band = confidenceBand(value);
  return (
    <span className={`pill pill-${band}`} title={`${value}% confident`}>
      {BAND_LABELS[band]} · {value}%
    </span>
  );
}

export function Segmented<T extends string>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: { value: T; label: ReactNode }[];
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={o.value === value}
          className={o.value === value ? "active" : ""}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

// One of a few described options, as cards side by side; `onChange` gets the
// whole option, so callers can read what else it carries.
export function ChoiceCards<O extends { id: string; title: string; text: string }>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: O[];
  value: O["id"];
  onChange: (option: O) => void;
}) {
  return (
    <div className="mode-cards" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.id}
          type="button"
          role="radio"
          aria-checked={value === o.id}
          className={`mode-card${value === o.id ? " on" : ""}`}
          onClick={() => onChange(o)}
        >
          <b>{o.title}</b>
          <span>{o.text}</span>
        </button>
      ))}
    </div>
  );
}

export function Checkbox({ checked, onChange, label, disabled }: ToggleProps) {
  return (
    <input
      type="checkbox"
      className="checkbox"
      aria-label={label}
      checked={checked}
      disabled={disabled}
      onChange={(e) => onChange(e.target.checked)}
    />
  );
}

// Open modals, newest last: Escape reaches only the newest.
const openModals: object[] = [];

// A modal dialog; `onClose` absent means it cannot be dismissed.
export function Modal({
  label,
  onClose,
  className,
  children,
  role = "dialog",
}: {
  label: string;
  onClose?: () => void;
  className?: string;
  children: ReactNode;
  role?: "dialog" | "alertdialog";
}) {
  const box = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  });
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const focusable = box.current?.querySelector<HTMLElement>("[autofocus], input, textarea, button:not([disabled])");
    focusable?.focus();
    const token = {};
    openModals.push(token);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || openModals[openModals.length - 1] !== token) return;
      e.preventDefault();
      e.stopPropagation();
      closeRef.current?.();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      openModals.splice(openModals.indexOf(token), 1);
      window.removeEventListener("keydown", onKey, true);
      previous?.focus?.();
    };
  }, []);
  return (
    <div
      className="backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose?.();
      }}
    >
      <div ref={box} className={`modal ${className ?? ""}`} role={role} aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

export function Chip({ children, title }: { children: ReactNode; title?: string }) {
  return (
    <span className="chip" title={title}>
      {children}
    </span>
  );
}
