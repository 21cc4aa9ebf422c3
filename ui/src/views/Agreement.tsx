// The agreement block of onboarding's first step and of the terms gate.
import { api } from "../api/commands";
import { Switch } from "../components/ui";
import { NOTHING_SENT } from "../state/appInfo";
import { openLegal } from "../state/overlays";

// Whether the install is counted: the user's choice, but never in a copy that
// sends nothing, where the switch shows off and can't be turned on. What is
// stored is what the switch shows.
export function countInstall(share: boolean, sendsNothing: boolean): boolean {
  return share && !sendsNothing;
}

// Accepts the terms with the choice the switch shows.
export function acceptTerms(share: boolean, sendsNothing: boolean, accept = api.acceptTerms): Promise<null> {
  return accept(countInstall(share, sendsNothing));
}

export function Agreement({
  agreed,
  onAgreed,
  share,
  onShare,
  offline,
}: {
  agreed: boolean;
  onAgreed: (value: boolean) => void;
  share: boolean;
  onShare: (value: boolean) => void;
  // A copy without the maker's service address, which counts nothing.
  offline: boolean;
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
        <Switch checked={countInstall(share, offline)} disabled={offline} onChange={onShare} label="Count my install anonymously" />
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
