// Step 2: how much Vantoli may do by itself, the date folders, and start at log-in.
import { ChoiceCards, Segmented } from "../../components/ui";
import { DATE_LAYOUTS, ONBOARDING_MODES, type ChoiceStepProps } from "./choices";

export function AutomationStep({ choices, onChange, onBack, onNext }: ChoiceStepProps) {
  const layoutEntry = DATE_LAYOUTS.find((l) => l.id === choices.layout) ?? DATE_LAYOUTS[0];
  return (
    <section>
      <h1>How much should Vantoli do on its own?</h1>
      <p className="lead">You can change this any time. Unsure files always wait for you, and weak guesses are left alone.</p>
      <ChoiceCards
        label="Automation"
        options={ONBOARDING_MODES}
        value={choices.mode}
        onChange={(m) => onChange((current) => ({ ...current, mode: m.id }))}
      />
      <details className="collapsible">
        <summary>Optional: how date folders are arranged</summary>
        <Segmented
          label="Date folders"
          value={choices.layout}
          onChange={(layout) => onChange((current) => ({ ...current, layout }))}
          options={DATE_LAYOUTS.map((l) => ({ value: l.id, label: l.label }))}
        />
        <p className="mono small">{layoutEntry.example}</p>
      </details>
      <label className="check-line">
        <input
          type="checkbox"
          className="checkbox"
          checked={choices.autostart}
          onChange={(e) => {
            const autostart = e.target.checked;
            onChange((current) => ({ ...current, autostart }));
          }}
        />
        <span>Open Vantoli at login so it keeps things tidy in the background</span>
      </label>
      <div className="step-buttons">
        <button type="button" className="btn" onClick={onBack}>
          Back
        </button>
        <button type="button" className="btn btn-primary" onClick={onNext}>
          Preview changes
        </button>
      </div>
    </section>
  );
}
