// The tray panel's card. Its sections arrive with the tray part of Vantoli;
// for now it sizes its window and opens the main one.
import { useEffect, useRef } from "react";
import { ExternalLink } from "lucide-react";
import { api } from "../api/commands";
import { Logo } from "../components/ui";

export function PanelView() {
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = card.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const report = () => void api.panelResize(Math.ceil(element.getBoundingClientRect().height) + 16).catch(() => {});
    const observer = new ResizeObserver(report);
    observer.observe(element);
    report();
    return () => observer.disconnect();
  }, []);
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
          onClick={() => void api.panelOpenMain(null).catch(() => {})}
        >
          <ExternalLink size={15} />
        </button>
      </header>
      <div className="panel-foot">
        <span className="toolbar-gap" />
        <button type="button" className="btn btn-primary" onClick={() => void api.panelOpenMain(null).catch(() => {})}>
          Open Vantoli
        </button>
      </div>
    </div>
  );
}
