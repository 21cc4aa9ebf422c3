// The report dialog's frame: it opens on its events with the right title and
// the attached error; sending arrives with the reporting part of Vantoli.
import { useEffect, useState } from "react";
import { MessageSquare, X } from "lucide-react";
import { useCoreEvent } from "../api/hooks";
import { Modal } from "../components/ui";
import type { ReportPrefill } from "../state/overlays";

export function reportTitle(prefill: ReportPrefill): string {
  if (prefill.kind === "feedback") return "Send feedback";
  if (prefill.crash) return "Vantoli closed unexpectedly";
  if (prefill.error) return "Report this problem";
  return "Report a problem";
}

export function ReportDialog() {
  const [open, setOpen] = useState<ReportPrefill | null>(null);
  useEffect(() => {
    const onReport = (e: Event) => setOpen(((e as CustomEvent).detail ?? {}) as ReportPrefill);
    window.addEventListener("vantoli:report", onReport);
    return () => window.removeEventListener("vantoli:report", onReport);
  }, []);
  useCoreEvent("vantoli://report", (payload) => setOpen((payload ?? {}) as ReportPrefill));
  if (!open) return null;
  const title = reportTitle(open);
  return (
    <Modal label={title} onClose={() => setOpen(null)} className="report">
      <div className="modal-head">
        <MessageSquare size={18} />
        <h2>{title}</h2>
        <button type="button" className="icon-btn" title="Close" aria-label="Close" onClick={() => setOpen(null)}>
          <X size={16} />
        </button>
      </div>
      {open.error && <pre className="error-details selectable">{open.error}</pre>}
      <div className="dialog-buttons">
        <button type="button" className="btn" onClick={() => setOpen(null)}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
