// Features this computer or this version may lack. A command the core does
// not have makes the tab say the feature is not available; any other failure
// shows the error toast.
import { api } from "../../api/commands";
import { unlessMissing } from "../../api/invoke";
import type { AiStatus, PermissionState } from "../../api/types";
import { useLoaded } from "../../state/loaded";

const AI_MISSING: AiStatus = { available: false, reason: "Not available in this version" };

// Null while the check is running. A check that failed (its error is
// toasted) leaves the model unavailable rather than forever being checked.
export function useAiStatus(): AiStatus | null {
  const { value, loaded } = useLoaded<AiStatus | null>(() => unlessMissing(api.aiStatus(), AI_MISSING), null);
  return value ?? (loaded ? AI_UNCHECKED : null);
}

const AI_UNCHECKED: AiStatus = { available: false, reason: "Not available right now" };

// The on-device AI row while the model is not ready: its badge and its
// explanation, which agree with each other.
export function aiUnavailableRow(ai: AiStatus | null): { badge: string; text: string } {
  const reason = ai ? ai.reason?.trim() || "Not available" : "Checking…";
  // A reason that ends its own sentence ("Checking…", "…offline.") gets no second full stop.
  const sentence = /[.!?…]$/.test(reason) ? reason : `${reason}.`;
  return { badge: ai ? "Not available" : "Checking…", text: `${sentence} Vantoli works fully without it.` };
}

export function loadPermission(): Promise<PermissionState> {
  return unlessMissing<PermissionState>(api.notificationPermission(), "unavailable");
}
