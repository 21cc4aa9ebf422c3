// The report dialog: problem reports, feedback and the crash report of the
// previous run, sent through send_report. The message, mood and attached
// error stay between openings until a report is sent; the e-mail stays. A
// copy built without the maker's service address can't send: there the
// dialog copies the report's text or has the core save it in Downloads.
import { useEffect, useState } from "react";
import { AlertTriangle, Copy, Download, MessageSquare, Send, X } from "lucide-react";
import { api, type ReportInput } from "../api/commands";
import { useCoreEvent } from "../api/hooks";
import { errorText } from "../api/invoke";
import { Modal, Segmented, Spinner, Switch } from "../components/ui";
import { tildeForm } from "../lib/format";
import { useAppInfo } from "../state/appInfo";
import type { ReportPrefill } from "../state/overlays";
import { useToasts } from "../state/toasts";

export function reportTitle(prefill: ReportPrefill): string {
  if (prefill.kind === "feedback") return "Send feedback";
  if (prefill.crash) return "Vantoli closed unexpectedly";
  if (prefill.error) return "Report this problem";
  return "Report a problem";
}

type Kind = "problem" | "feedback";
type Mood = "love" | "ok" | "bad";
interface Attached {
  text: string;
  title?: string;
  crash?: boolean;
}

export const MOODS: { id: Mood; label: string }[] = [
  { id: "love", label: "Love it" },
  { id: "ok", label: "It's OK" },
  { id: "bad", label: "Needs work" },
];

export const REPORTS_DISABLED = "This copy of Vantoli can't send reports";
export const REPORTS_BY_HAND = `${REPORTS_DISABLED}. Copy the report or save it as a file to pass it on.`;

// The report as text, for a copy that can't send it: what Send would send,
// except the activity log, which only the core can attach.
export function reportText(input: ReportInput, version: string): string {
  const heading = input.kind === "feedback" ? "Feedback" : input.kind === "crash" ? "Crash report" : "Problem report";
  const lines = [`${heading} — Vantoli ${version}`.trim()];
  if (input.mood) lines.push(`Mood: ${MOODS.find((m) => m.id === input.mood)?.label ?? input.mood}`);
  if (input.email) lines.push(`Reply to: ${input.email}`);
  if (input.message) lines.push("", input.message);
  if (input.details) lines.push("", "Error details:", input.details);
  return `${lines.join("\n")}\n`;
}

async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // Refused (no focus, no permission): the older way below.
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  const copied = document.execCommand("copy");
  area.remove();
  if (!copied) throw new Error("The report couldn't be copied.");
}

// Saves the report's text as a new file in Downloads (the core picks a name
// that replaces nothing) and says where, or why it wasn't saved: a save is
// only announced once the file is written.
export async function saveReport(
  text: string,
  save: (text: string) => Promise<string> = api.saveReport,
): Promise<{ text: string; error: boolean }> {
  try {
    const path = await save(text);
    return { text: `The report was saved as ${tildeForm(path)}.`, error: false };
  } catch (e) {
    return { text: errorText(e), error: true };
  }
}

// What the dialog sends for what the user entered.
export function reportInput(
  kind: Kind,
  attached: Attached | null,
  message: string,
  email: string,
  includeLog: boolean,
  mood: Mood | null,
): ReportInput {
  const input: ReportInput = {
    kind: attached?.crash ? "crash" : kind,
    message: message.trim(),
    email,
    includeLog,
  };
  if (kind === "feedback" && mood) input.mood = mood;
  if (kind === "problem" && attached) {
    input.details = [attached.title, attached.text].filter((part) => part).join("\n");
  }
  return input;
}

export function canSend(kind: Kind, attached: Attached | null, message: string, mood: Mood | null): boolean {
  if (kind === "feedback") return mood !== null || message.trim() !== "";
  return message.trim() !== "" || attached !== null;
}

export function ReportDialog() {
  const { toast } = useToasts();
  const [open, setOpen] = useState(false);
  const [kind, setKind] = useState<Kind>("problem");
  const [attached, setAttached] = useState<Attached | null>(null);
  const [showDetails, setShowDetails] = useState(false);
  const [mood, setMood] = useState<Mood | null>(null);
  const [message, setMessage] = useState("");
  const [email, setEmail] = useState("");
  const [includeLog, setIncludeLog] = useState(false);
  const [sending, setSending] = useState(false);
  const [saving, setSaving] = useState(false);
  const { info, sendsNothing } = useAppInfo();
  const version = info?.version ?? "";
  const canReport = !sendsNothing;

  const openWith = (prefill: ReportPrefill) => {
    setKind(prefill.kind ?? "problem");
    const error = prefill.error ? { text: prefill.error, title: prefill.title, crash: prefill.crash } : null;
    setAttached(error);
    setShowDetails(false);
    setIncludeLog(error !== null);
    setOpen(true);
  };
  useEffect(() => {
    const onReport = (e: Event) => openWith(((e as CustomEvent).detail ?? {}) as ReportPrefill);
    window.addEventListener("vantoli:report", onReport);
    return () => window.removeEventListener("vantoli:report", onReport);
  }, []);
  useCoreEvent("vantoli://report", (payload) => openWith((payload ?? {}) as ReportPrefill));

  if (!open) return null;
  const title = reportTitle({ kind, error: attached?.text, crash: attached?.crash });
  const close = () => {
    if (!sending) setOpen(false);
  };
  const feedback = kind === "feedback";
  const ready = canSend(kind, attached, message, mood);
  const input = () => reportInput(kind, attached, message, canReport ? email : "", includeLog && canReport, mood);

  const send = async () => {
    setSending(true);
    try {
      await api.sendReport(input());
      toast({
        text: feedback ? "Thank you — your feedback was sent." : "Thanks — your report was sent. We'll look into it.",
        report: false,
      });
      setMessage("");
      setMood(null);
      setAttached(null);
      setOpen(false);
    } catch (e) {
      toast({ text: errorText(e), error: true, report: false });
    } finally {
      setSending(false);
    }
  };

  const copy = async () => {
    try {
      await copyText(reportText(input(), version));
      toast({ text: "The report was copied.", report: false });
    } catch (e) {
      toast({ text: errorText(e), error: true, report: false });
    }
  };
  const save = async () => {
    setSaving(true);
    const said = await saveReport(reportText(input(), version));
    setSaving(false);
    toast({ ...said, report: false });
  };

  const placeholder = feedback
    ? "What do you like? What's confusing? What do you wish Vantoli did?"
    : attached
      ? "What were you doing when it happened? (optional)"
      : "What happened? What did you expect instead? E.g. “A bill from my electricity company went to Documents instead of Bills.”";

  return (
    <Modal label={title} onClose={close} className="report">
      <div className="modal-head">
        {attached ? <AlertTriangle size={18} /> : <MessageSquare size={18} />}
        <h2>{title}</h2>
        <button type="button" className="icon-btn" title="Close" aria-label="Close" onClick={close}>
          <X size={16} />
        </button>
      </div>
      {attached ? (
        <div className="report-error">
          <p>
            {attached.crash
              ? "Vantoli stopped unexpectedly last time. Sending the details below helps fix it — nothing is sent unless you press Send."
              : `${attached.title || "Something went wrong"}. The error details below will be included.`}
          </p>
          <button type="button" className="link-btn" onClick={() => setShowDetails(!showDetails)}>
            {showDetails ? "Hide" : "Show"} error details
          </button>
          {showDetails && <pre className="error-details selectable">{attached.text}</pre>}
        </div>
      ) : (
        <Segmented
          label="Report kind"
          options={[
            { value: "problem", label: "Something's wrong" },
            { value: "feedback", label: "Feedback or idea" },
          ]}
          value={kind}
          onChange={setKind}
        />
      )}
      {feedback && (
        <div className="moods" role="group" aria-label="Mood">
          {MOODS.map((m) => (
            <button
              key={m.id}
              type="button"
              className={mood === m.id ? "btn primary" : "btn"}
              aria-pressed={mood === m.id}
              onClick={() => setMood(mood === m.id ? null : m.id)}
            >
              {m.label}
            </button>
          ))}
        </div>
      )}
      <textarea
        autoFocus
        rows={feedback ? 5 : attached ? 4 : 6}
        placeholder={placeholder}
        aria-label="Message"
        value={message}
        onChange={(e) => setMessage(e.target.value)}
      />
      {/* A copy that can't send has no reply to offer: the user passes the report on themselves. */}
      {canReport && (
        <input
          type="email"
          placeholder="Your email (optional) — if you'd like a reply"
          aria-label="Email"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
      )}
      {!feedback && canReport && (
        <label className="switch-row">
          <Switch label="Include the recent activity log" checked={includeLog} onChange={setIncludeLog} />
          <span>
            <strong>Include the recent activity log</strong> — helps find the cause. It lists names of files Vantoli
            moved, never their contents.
          </span>
        </label>
      )}
      <p className="muted">
        {canReport ? `Also sent: Vantoli ${version}, your system version and type. Nothing else.` : REPORTS_BY_HAND}
      </p>
      <div className="dialog-buttons">
        <button type="button" className="btn" onClick={close} disabled={sending}>
          {attached?.crash ? "Don't send" : "Cancel"}
        </button>
        {canReport ? (
          <button type="button" className="btn primary" onClick={() => void send()} disabled={!ready || sending}>
            {sending ? <Spinner size={14} /> : <Send size={14} />}
            {feedback ? "Send feedback" : "Send report"}
          </button>
        ) : (
          <>
            <button type="button" className="btn" onClick={() => void save()} disabled={!ready || saving}>
              {saving ? <Spinner size={14} /> : <Download size={14} />}
              Save as file
            </button>
            <button type="button" className="btn primary" onClick={() => void copy()} disabled={!ready}>
              <Copy size={14} />
              Copy report
            </button>
          </>
        )}
      </div>
    </Modal>
  );
}
