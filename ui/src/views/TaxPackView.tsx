// Tax pack: a year's invoices, receipts, salary slips, bank statements and tax
// documents, previewed by group with a box per document to leave it out, then
// copied into one zip with an index for an accountant.
import { useEffect, useState } from "react";
import { ExternalLink, FileArchive } from "lucide-react";
import { api } from "../api/commands";
import type { TaxPreviewItem, TaxYear } from "../api/types";
import { Checkbox, EmptyState, PageHead, Segmented, Spinner } from "../components/ui";
import { formatDate, parseDay } from "../lib/format";
import { defaultPreset, shownPreview, taxGroups, taxPackReady } from "../lib/bills";
import { useToasts } from "../state/toasts";

export function TaxPackView() {
  const { toast, toastError } = useToasts();
  const [years, setYears] = useState<TaxYear[]>([]);
  const [chosen, setChosen] = useState<TaxYear | null>(null);
  const [presets, setPresets] = useState<"loading" | "loaded" | "none">("loading");
  // Each answer and each set of left-out paths belongs to one range; another
  // range's count as none, so a new preset starts loading with nothing left out.
  const [answer, setAnswer] = useState<{ range: string; items: TaxPreviewItem[] } | null>(null);
  const [leftOut, setLeftOut] = useState<{ range: string; paths: Set<string> }>({ range: "", paths: new Set() });
  const [making, setMaking] = useState(false);

  useEffect(() => {
    let live = true;
    api.lifeAdmin().then(
      (answer) => {
        if (!live) return;
        const years = answer?.years ?? [];
        setYears(years);
        setChosen(defaultPreset(years));
        setPresets(years.length > 0 ? "loaded" : "none");
      },
      () => live && setPresets("none"),
    );
    return () => {
      live = false;
    };
  }, []);

  const from = chosen?.from;
  const to = chosen?.to;
  const range = `${from}:${to}`;
  useEffect(() => {
    if (!from || !to) return;
    let live = true;
    api.taxPreview(from, to).then(
      (items) => live && setAnswer({ range, items: items ?? [] }),
      () => live && setAnswer({ range, items: [] }),
    );
    return () => {
      live = false;
    };
  }, [from, to, range]);

  const preview = shownPreview(answer, range, presets);
  const left = leftOut.range === range ? leftOut.paths : new Set<string>();
  // A document the pack cannot take (gone, a link, …) is shown with why, never counted in.
  const takes = (item: TaxPreviewItem) => !item.reason && !left.has(item.path);
  const included = (preview ?? []).filter(takes);
  const toggle = (path: string, keep: boolean) => {
    const next = new Set(left);
    if (keep) next.delete(path);
    else next.add(path);
    setLeftOut({ range, paths: next });
  };

  const make = async () => {
    if (!chosen) return;
    setMaking(true);
    try {
      const pack = await api.makeTaxPack(chosen.from, chosen.to, chosen.label, [...left]);
      toast({
        text: taxPackReady(pack),
        action: { label: "Show", run: () => void api.reveal(pack.path).catch(toastError) },
      });
    } catch (error) {
      toastError(error);
    } finally {
      setMaking(false);
    }
  };

  return (
    <div className="taxes">
      <PageHead
        title="Tax pack"
        subtitle="A year's invoices, receipts, salary slips, bank statements and tax documents in one zip, with an index — ready to send to your accountant. Files are copied; nothing moves."
      />
      <section className="card tax-card">
        {years.length > 0 && chosen && (
          <Segmented
            label="Tax year"
            options={years.map((y) => ({ value: y.label, label: y.label }))}
            value={chosen.label}
            onChange={(label) => setChosen(years.find((y) => y.label === label) ?? null)}
          />
        )}
        {preview === null ? (
          <div className="tax-loading">
            <Spinner /> Looking through your documents…
          </div>
        ) : preview.length === 0 ? (
          <EmptyState icon={<FileArchive size={22} />} title="No financial documents dated in this period." />
        ) : (
          <div data-testid="tax-preview">
            {taxGroups(preview).map((group) => (
              <details className="collapsible tax-group" open key={group.group} data-testid="tax-group">
                <summary>
                  <b>{group.group}</b>{" "}
                  <span className="faint">
                    {group.items.filter(takes).length} of {group.items.length}
                  </span>
                </summary>
                {group.items.map((item) => (
                  <label
                    className={item.reason ? "row tax-item left-out" : "row tax-item"}
                    key={item.path}
                    data-testid="tax-item"
                  >
                    <Checkbox
                      label={`Include ${item.name}`}
                      checked={takes(item)}
                      disabled={!!item.reason}
                      onChange={(keep) => toggle(item.path, keep)}
                    />
                    <span className="name">{item.name}</span>
                    {item.reason ? (
                      <span className="faint" data-testid="tax-item-reason">
                        Left out: {item.reason.charAt(0).toLowerCase() + item.reason.slice(1)}
                      </span>
                    ) : (
                      item.vendor && <span className="faint">{item.vendor}</span>
                    )}
                    <span className="faint">{formatDate(parseDay(item.date))}</span>
                    {!item.reason && (
                      <button
                        type="button"
                        className="icon-btn"
                        title="Open"
                        aria-label="Open"
                        onClick={(e) => {
                          e.preventDefault();
                          void api.open(item.path).catch(toastError);
                        }}
                      >
                        <ExternalLink size={15} />
                      </button>
                    )}
                  </label>
                ))}
              </details>
            ))}
          </div>
        )}
        <div className="tax-foot">
          <span className="faint">Saved to Documents › Tax packs</span>
          <button
            type="button"
            className="btn btn-primary"
            disabled={included.length === 0 || making}
            onClick={make}
          >
            {making && <Spinner size={14} />} Create tax pack ({included.length})
          </button>
        </div>
      </section>
    </div>
  );
}
