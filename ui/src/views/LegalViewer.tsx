import { useEffect, useMemo, useState } from "react";
import { X } from "lucide-react";
import { Modal, Segmented } from "../components/ui";
import privacyText from "../legal/privacy.txt?raw";
import termsText from "../legal/terms.txt?raw";
import { boldParts, parseLegal, type LegalBlock } from "../lib/legal";
import type { LegalDocument } from "../state/overlays";

const TITLES: Record<LegalDocument, string> = { privacy: "Privacy Policy", terms: "Terms of Use" };

function Inline({ text }: { text: string }) {
  return (
    <>
      {boldParts(text).map((part, i) => (i % 2 === 1 ? <b key={i}>{part}</b> : <span key={i}>{part}</span>))}
    </>
  );
}

function Block({ block }: { block: LegalBlock }) {
  if (block.type === "heading") {
    const Tag = (["h1", "h2", "h3"] as const)[block.level - 1];
    return <Tag>{block.text}</Tag>;
  }
  if (block.type === "list") {
    return (
      <ul>
        {block.items.map((item, i) => (
          <li key={i}>
            <Inline text={item} />
          </li>
        ))}
      </ul>
    );
  }
  return (
    <p>
      <Inline text={block.text} />
    </p>
  );
}

export function LegalViewer() {
  const [doc, setDoc] = useState<LegalDocument | null>(null);
  useEffect(() => {
    const onLegal = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      setDoc(detail === "terms" ? "terms" : "privacy");
    };
    window.addEventListener("vantoli:legal", onLegal);
    return () => window.removeEventListener("vantoli:legal", onLegal);
  }, []);
  const blocks = useMemo(() => (doc ? parseLegal(doc === "terms" ? termsText : privacyText) : []), [doc]);
  if (!doc) return null;
  return (
    <Modal label={TITLES[doc]} onClose={() => setDoc(null)} className="legal">
      <div className="modal-head">
        <Segmented
          label="Document"
          value={doc}
          onChange={setDoc}
          options={[
            { value: "privacy", label: "Privacy Policy" },
            { value: "terms", label: "Terms of Use" },
          ]}
        />
        <button type="button" className="icon-btn" title="Close" aria-label="Close" onClick={() => setDoc(null)}>
          <X size={16} />
        </button>
      </div>
      <div className="legal-text selectable">
        {blocks.map((block, i) => (
          <Block key={i} block={block} />
        ))}
      </div>
    </Modal>
  );
}
