// The first run: agreement, folders, how much may happen automatically, a
// preview of the first pass, and optionally that pass as one undoable session.
// This shell keeps the step and the choices carried between steps; each step
// is a component of its own in onboarding/.
import { useCallback, useEffect, useState } from "react";
import { api } from "../api/commands";
import type { ApplyResult } from "../api/types";
import { Logo, Wordmark } from "../components/ui";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";
import { DemoView } from "./DemoView";
import { AutomationStep } from "./onboarding/AutomationStep";
import { FIRST_CHOICES, STEP_NAMES, withSuggestedFolders, type SetupChoices } from "./onboarding/choices";
import { DoneStep } from "./onboarding/DoneStep";
import { FoldersStep } from "./onboarding/FoldersStep";
import { PreviewStep } from "./onboarding/PreviewStep";
import { WelcomeStep } from "./onboarding/WelcomeStep";

export function Onboarding({ onFinished }: { onFinished: () => void }) {
  const { refresh } = useStatus();
  const { toastError } = useToasts();
  const [step, setStep] = useState(0);
  const [demoOpen, setDemoOpen] = useState(false);
  const [choices, setChoices] = useState<SetupChoices>(FIRST_CHOICES);
  const [tidied, setTidied] = useState<ApplyResult | null>(null);

  useEffect(() => {
    api
      .suggestedFolders()
      .then((found) => setChoices((current) => withSuggestedFolders(current, found)))
      .catch(toastError);
  }, [toastError]);

  const open = useCallback(async () => {
    await refresh();
    onFinished();
  }, [refresh, onFinished]);
  const backToAutomation = useCallback(() => setStep(2), []);
  const setUp = useCallback(
    (result: ApplyResult | null) => {
      if (!result) return void open();
      setTidied(result);
      setStep(4);
    },
    [open],
  );

  if (demoOpen) {
    return (
      <div className="onboarding">
        <div className="drag-strip" />
        <div className="onboarding-card wide">
          <DemoView onBack={() => setDemoOpen(false)} />
        </div>
      </div>
    );
  }

  return (
    <div className="onboarding" data-step={step}>
      <div className="drag-strip" />
      <div className="onboarding-card">
        <header className="onboarding-head">
          <div className="brand">
            <Logo size={30} />
            <Wordmark />
          </div>
          {step <= 3 && (
            <div className="steps">
              <span className="faint small" data-testid="step-label">
                Step {step + 1} of 4 · {STEP_NAMES[step]}
              </span>
              <div className="step-bar" aria-hidden>
                {[0, 1, 2, 3].map((i) => (
                  <span key={i} className={i <= step ? "lit" : ""} />
                ))}
              </div>
            </div>
          )}
        </header>

        {step === 0 && <WelcomeStep onDemo={() => setDemoOpen(true)} onNext={() => setStep(1)} />}
        {step === 1 && (
          <FoldersStep choices={choices} onChange={setChoices} onBack={() => setStep(0)} onNext={() => setStep(2)} />
        )}
        {step === 2 && (
          <AutomationStep choices={choices} onChange={setChoices} onBack={() => setStep(1)} onNext={() => setStep(3)} />
        )}
        {step === 3 && <PreviewStep choices={choices} onBack={backToAutomation} onSetUp={setUp} />}
        {step === 4 && tidied && <DoneStep result={tidied} onOpen={open} />}
      </div>
    </div>
  );
}
