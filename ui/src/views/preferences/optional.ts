// Features this computer or this version may lack. A command the core does
// not have makes the tab say the feature is not available; any other failure
// shows the error toast.
import { api } from "../../api/commands";
import { unlessMissing } from "../../api/invoke";
import type { AiStatus, PermissionState } from "../../api/types";
import { useLoaded } from "../../state/loaded";

const AI_MISSING: AiStatus = { available: false, reason: "Not available in this version" };

// Null while the check is running.
export function useAiStatus(): AiStatus | null {
  return useLoaded<AiStatus | null>(() => unlessMissing(api.aiStatus(), AI_MISSING), null).value;
}

export function loadPermission(): Promise<PermissionState> {
  return unlessMissing<PermissionState>(api.notificationPermission(), "unavailable");
}
