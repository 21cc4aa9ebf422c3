// The agreement block of onboarding's first step and of the terms gate.
import { Switch } from "../components/ui";
import { NOTHING_SENT, useAppInfo } from "../state/appInfo";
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
  // A copy without the maker's service address counts nothing: the switch
  // shows off and can't be turned on.
  const { sendsNothing: offline } = useAppInfo();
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
        <Switch checked={offline ? false : share} disabled={offline} onChange={onShare} label="Count my install anonymously" />
        {offline ? (
          <span>
            <b>Count my install anonymously</b> — {NOTHING_SENT}
          </span>
        ) : (
          <span>
            <b>Count my install anonymously</b> — once a day: a random install number, the app version and your system type.
            Never file names, folders or contents. You can change this later in Preferences.
          </span>
        )}
      </div>
    </div>
  );
}
