// Features this computer may lack. When the core cannot check one, the tab
// says the feature is not available rather than showing an error toast.
import { api } from "../../api/commands";
import { errorText } from "../../api/invoke";
import type { AiStatus, PermissionState } from "../../api/types";
import { useLoaded } from "../../state/loaded";

export function aiMissing(error: unknown): AiStatus {
  return { available: false, reason: `On-device AI could not be checked (${errorText(error)})` };
}

export function noCapabilities(): { ocr: boolean; finderMenu: boolean } {
  return { ocr: false, finderMenu: false };
}

export function notificationsUnavailable(): PermissionState {
  return "unavailable";
}

// Null while the check is running.
export function useAiStatus(): AiStatus | null {
  return useLoaded<AiStatus | null>(api.aiStatus, null, aiMissing).value;
}
