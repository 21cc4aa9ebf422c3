// The agreement block of onboarding's first step and of the terms gate.
import { Switch } from "../components/ui";
import { openLegal } from "../state/overlays";

export function Agreement({
  agreed,
  onAgreed,
  share,
  onShare,
}: {
  agreed: boolean;
  onAgreed: (value: boolean) => void;
  share: boolean;
  onShare: (value: boolean) => void;
}) {
  return (
    <div className="agreement">
      <label className="agree-line">
        <input type="checkbox" className="checkbox" checked={agreed} onChange={(e) => onAgreed(e.target.checked)} />
        <span>
          I agree to the{" "}
          <button
            type="button"
            className="link"
            onClick={(e) => {
              e.preventDefault();
              openLegal("terms");
            }}
          >
            Terms of Use
          </button>{" "}
          and{" "}
          <button
            type="button"
            className="link"
            onClick={(e) => {
              e.preventDefault();
              openLegal("privacy");
            }}
          >
            Privacy Policy
          </button>
          .
        </span>
      </label>
      <div className="share-line">
        <Switch checked={share} onChange={onShare} label="Count my install anonymously" />
        <span>
          <b>Count my install anonymously</b> — once a day: a random install number, the app version and your system type. Never
          file names, folders or contents. You can change this later in Preferences.
        </span>
      </div>
    </div>
  );
}
