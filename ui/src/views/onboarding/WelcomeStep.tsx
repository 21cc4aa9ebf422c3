// Step 0: what Vantoli is, the agreement, and the way on (the demo or the folders).
import { useState } from "react";
import { Eye, Lock, Undo2 } from "lucide-react";
import { useAppInfo } from "../../state/appInfo";
import { useToasts } from "../../state/toasts";
import { acceptTerms, Agreement } from "../Agreement";

export function WelcomeStep({ onDemo, onNext }: { onDemo: () => void; onNext: () => void }) {
  const { toastError } = useToasts();
  const [agreed, setAgreed] = useState(false);
  const [share, setShare] = useState(true);
  const { sendsNothing } = useAppInfo();

  const accept = async (then: () => void) => {
    try {
      await acceptTerms(share, sendsNothing);
      then();
    } catch (error) {
      toastError(error);
    }
  };

  return (
    <section>
      <h1>Turn messy folders into organized files.</h1>
      <p className="lead">
        Vantoli is a file organizer for your computer. Choose folders such as Downloads or Desktop, preview where files will go,
        and decide whether future files move automatically.
      </p>
      <div className="feature-cards">
        <div className="feature">
          <Lock size={18} />
          <b>Private by design</b>
          <span>Everything runs on this computer. Nothing is uploaded.</span>
        </div>
        <div className="feature">
          <Eye size={18} />
          <b>Preview first</b>
          <span>You'll see exactly what would change before anything moves.</span>
        </div>
        <div className="feature">
          <Undo2 size={18} />
          <b>Always undoable</b>
          <span>Every move is logged. Nothing is ever deleted by default.</span>
        </div>
      </div>
      <Agreement agreed={agreed} onAgreed={setAgreed} share={share} onShare={setShare} offline={sendsNothing} />
      <div className="step-buttons">
        <button type="button" className="btn" disabled={!agreed} onClick={() => accept(onDemo)}>
          Try a demo first
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={!agreed}
          title={agreed ? undefined : "Agree to the Terms and Privacy Policy first"}
          onClick={() => accept(onNext)}
        >
          Choose folders
        </button>
      </div>
    </section>
  );
}
