// The update card: offers an update the core found, downloads and installs
// it through install_update, and shows the download's progress. A version
// put off with "Later" is not offered again by the background check for a day.
import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { api } from "../api/commands";
import { useCoreEvent } from "../api/hooks";
import { errorText } from "../api/invoke";
import type { UpdateNotice } from "../api/types";
import { Logo, Spinner } from "../components/ui";

const DISMISSED_KEY = "vantoli.update.dismissed";
const DAY_MS = 86_400_000;

export function isDismissed(version: string, now: number, stored: string | null): boolean {
  if (!stored) return false;
  try {
    const parsed = JSON.parse(stored) as { version?: unknown; at?: unknown };
    return parsed.version === version && typeof parsed.at === "number" && now - parsed.at < DAY_MS;
  } catch {
    return false;
  }
}

function readDismissed(): string | null {
  try {
    return localStorage.getItem(DISMISSED_KEY);
  } catch {
    return null;
  }
}

export function UpdatePopup() {
  const [offer, setOffer] = useState<UpdateNotice | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState("");

  useCoreEvent("vantoli://update", (payload) => {
    const notice = payload as UpdateNotice;
    if (!isDismissed(notice.version, Date.now(), readDismissed())) setOffer(notice);
  });
  useCoreEvent("vantoli://update-show", (payload) => setOffer(payload as UpdateNotice));
  useCoreEvent("vantoli://update-progress", (payload) => setProgress(payload as number));
  useEffect(() => {
    const onOffer = (e: Event) => setOffer((e as CustomEvent).detail as UpdateNotice);
    window.addEventListener("vantoli:update", onOffer);
    return () => window.removeEventListener("vantoli:update", onOffer);
  }, []);

  if (!offer) return null;
  const installing = progress !== null;

  const later = () => {
    try {
      localStorage.setItem(DISMISSED_KEY, JSON.stringify({ version: offer.version, at: Date.now() }));
    } catch {
      // Private mode or full storage: the offer may come back sooner.
    }
    setOffer(null);
  };
  const install = async () => {
    setError("");
    setProgress(0);
    try {
      await api.installUpdate();
    } catch (e) {
      setError(errorText(e));
      setProgress(null);
    }
  };

  return (
    <div className="update-card" role="dialog" aria-label="Update available">
      <div className="update-head">
        <Logo size={24} />
        <strong>Vantoli {offer.version} is available</strong>
        {!installing && (
          <button type="button" className="icon-btn" title="Close" aria-label="Close" onClick={later}>
            <X size={14} />
          </button>
        )}
        {installing && progress === 0 && <Spinner size={14} />}
      </div>
      <p>You have {offer.current}. Your files and settings stay as they are.</p>
      {offer.notes && <p className="update-notes">{offer.notes}</p>}
      {installing ? (
        <div className="update-progress">
          <div className="bar">
            <div style={{ width: `${progress}%` }} />
          </div>
          <span>{progress < 100 ? `Downloading… ${progress}%` : "Installing — Vantoli will restart"}</span>
        </div>
      ) : (
        <div className="dialog-buttons">
          <button type="button" className="btn" onClick={later}>
            Later
          </button>
          <button type="button" className="btn primary" onClick={() => void install()}>
            Update now
          </button>
        </div>
      )}
      {error && <p className="error-text">{error}</p>}
    </div>
  );
}
