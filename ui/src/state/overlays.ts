// The in-page events that open the overlays the frame mounts once.
import type { UpdateNotice } from "../api/types";

export interface ReportPrefill {
  kind?: "problem" | "feedback";
  error?: string;
  title?: string;
  crash?: boolean;
}

export type LegalDocument = "privacy" | "terms";

export function openReport(detail: ReportPrefill = {}) {
  window.dispatchEvent(new CustomEvent("vantoli:report", { detail }));
}

export function openLegal(document: LegalDocument) {
  window.dispatchEvent(new CustomEvent("vantoli:legal", { detail: document }));
}

export function offerUpdate(notice: UpdateNotice) {
  window.dispatchEvent(new CustomEvent("vantoli:update", { detail: notice }));
}
