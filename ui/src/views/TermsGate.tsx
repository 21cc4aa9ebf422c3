import { useState } from "react";
import { api } from "../api/commands";
import { Modal } from "../components/ui";
import { useAppInfo } from "../state/appInfo";
import { acceptTerms, Agreement } from "./Agreement";

// Over the frame until the current terms are accepted; it cannot be dismissed.
export function TermsGate({
  updated,
  onAccepted,
  onError,
}: {
  updated: boolean;
  onAccepted: () => void;
  onError: (error: unknown) => void;
}) {
  const [agreed, setAgreed] = useState(false);
  const [share, setShare] = useState(true);
  const { sendsNothing } = useAppInfo();
  const accept = async () => {
    try {
      await acceptTerms(share, sendsNothing);
      onAccepted();
    } catch (error) {
      onError(error);
    }
  };
  return (
    <Modal label="Terms of Use and Privacy Policy" className="terms-gate">
      <h2>{updated ? "We've updated our terms" : "Terms of Use and Privacy Policy"}</h2>
      <p>
        {updated
          ? "Please read and accept the new Terms of Use and Privacy Policy to keep using Vantoli."
          : "Vantoli now has a Terms of Use and a Privacy Policy. Your files still never leave your computer — please read and accept them to keep using Vantoli."}
      </p>
      <Agreement agreed={agreed} onAgreed={setAgreed} share={share} onShare={setShare} offline={sendsNothing} />
      <div className="dialog-buttons">
        <button type="button" className="btn" onClick={() => void api.quitApp().catch(onError)}>
          Quit Vantoli
        </button>
        <button type="button" className="btn btn-primary" disabled={!agreed} onClick={accept}>
          Agree and continue
        </button>
      </div>
    </Modal>
  );
}
