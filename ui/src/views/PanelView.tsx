// The tray panel's card. Its sections arrive with the tray part of Vantoli;
// for now it sizes its window and opens the main one.
import { useCallback, useEffect, useRef } from "react";
import { ExternalLink } from "lucide-react";
import { api } from "../api/commands";
import { errorText } from "../api/invoke";
import { Logo } from "../components/ui";
import { useToasts } from "../state/toasts";

export function PanelView() {
  const card = useRef<HTMLDivElement>(null);
  const { toast } = useToasts();
  // The panel has no report dialog, so its error toasts offer none.
  const failed = useCallback((error: unknown) => toast({ text: errorText(error), error: true, report: false }), [toast]);
  const openMain = () => void api.panelOpenMain(null).catch(failed);
  useEffect(() => {
    const element = card.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const report = () => void api.panelResize(Math.ceil(element.getBoundingClientRect().height) + 16).catch(failed);
    const observer = new ResizeObserver(report);
    observer.observe(element);
    report();
    return () => observer.disconnect();
  }, [failed]);
  return (
    <div className="panel-card" ref={card}>
      <header className="panel-head">
        <Logo size={20} />
        <b>Vantoli</b>
        <span className="toolbar-gap" />
        <button
          type="button"
          className="icon-btn"
          title="Open Vantoli"
          aria-label="Open Vantoli"
          onClick={openMain}
        >
          <ExternalLink size={15} />
        </button>
      </header>
      <div className="panel-foot">
        <span className="toolbar-gap" />
        <button type="button" className="btn btn-primary" onClick={openMain}>
          Open Vantoli
        </button>
      </div>
    </div>
  );
}
