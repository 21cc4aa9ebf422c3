// People & companies: the companies, organisations and people Vantoli keeps a
// folder for, names that keep coming up in the files, and one page per entry
// with its files, dates, aliases and own-business answer.
import { useCallback, useEffect, useState } from "react";
import { ArrowLeft, Building2, ExternalLink, FolderInput, FolderOpen, Plus, User, X } from "lucide-react";
import { api } from "../api/commands";
import { unlessMissing } from "../api/invoke";
import type { CompanyEntry, EntityDetails, EntityFile, EntitySuggestion } from "../api/types";
import { DateRow } from "../components/rows";
import { EmptyState, PageHead, Segmented, Spinner } from "../components/ui";
import { count, crumbs, formatSize, relativeTime } from "../lib/format";
import {
  addedText,
  businessAnswer,
  businessOwnArgument,
  gatheredText,
  isPersonKind,
  sourceText,
  splitAliases,
  splitEntries,
  type BusinessAnswer,
} from "../lib/people";
import { SHOW_IN_FILES } from "../lib/search";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";

const PERSON_EXAMPLE = "Maya Lindqvist";

function Avatar({ person, size = 18 }: { person: boolean; size?: number }) {
  return (
    <span className={`avatar${person ? " person" : ""}`} aria-hidden>
      {person ? <User size={size} /> : <Building2 size={size} />}
    </span>
  );
}

export function PeopleView() {
  const { version } = useStatus();
  const { toast, toastError } = useToasts();
  const [entries, setEntries] = useState<CompanyEntry[] | null>(null);
  const [suggestions, setSuggestions] = useState<EntitySuggestion[]>([]);
  const [open, setOpen] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [person, setPerson] = useState(false);
  const [busy, setBusy] = useState(false);
  const [reloads, setReloads] = useState(0);
  const reload = useCallback(() => setReloads((n) => n + 1), []);

  // A failed load shows the error; the list is empty and the suggestions stay
  // as they were. A core without noticed names has no suggestions.
  useEffect(() => {
    let live = true;
    api.companies().then(
      (list) => live && setEntries(list),
      (error: unknown) => {
        if (!live) return;
        setEntries([]);
        toastError(error);
      },
    );
    unlessMissing(api.companySuggestions(), []).then(
      (list) => live && setSuggestions(list),
      (error: unknown) => live && toastError(error),
    );
    return () => {
      live = false;
    };
  }, [version, reloads, toastError]);

  // A suggestion's shorter forms of the name come along as the company's aliases.
  const add = async (text: string, asPerson: boolean, fromField: boolean, aliases: string[] = []) => {
    const trimmed = text.trim();
    if (!trimmed || busy) return;
    setBusy(true);
    try {
      const stats = await api.addCompany(trimmed, asPerson, null, aliases);
      toast({ text: addedText(trimmed, stats) });
      if (fromField) setName("");
      reload();
    } catch (error) {
      toastError(error);
    } finally {
      setBusy(false);
    }
  };

  const ignore = (s: EntitySuggestion) =>
    void api
      .dismissCompany(s.name)
      .then(reload)
      .catch(toastError);

  if (open !== null) {
    return (
      <DetailPage
        name={open}
        entry={entries?.find((e) => e.name === open) ?? null}
        onBack={() => {
          setOpen(null);
          reload();
        }}
      />
    );
  }

  const { companies, people } = splitEntries(entries ?? []);

  return (
    <div className="people">
      <PageHead
        title="People & companies"
        subtitle="Everything about a company, client or person — found by file name or by what's written inside — is kept together in their own folder: Documents, Finance, Images and more. New files follow automatically."
      />

      <section className="card">
        <div className="card-head">
          <h2>Add a company or person</h2>
        </div>
        <div className="field-row">
          <Segmented
            label="Company or person"
            options={[
              { value: "company", label: "Company" },
              { value: "person", label: "Person" },
            ]}
            value={person ? "person" : "company"}
            onChange={(v) => setPerson(v === "person")}
          />
          <input
            aria-label="Name"
            placeholder={person ? `Their full name, e.g. ${PERSON_EXAMPLE}` : "Company or client, e.g. Corvanta"}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void add(name, person, true);
              }
            }}
          />
          <button
            type="button"
            className="btn btn-primary"
            disabled={busy || !name.trim()}
            onClick={() => void add(name, person, true)}
          >
            {busy ? <Spinner size={14} /> : <Plus size={14} aria-hidden />} Add
          </button>
        </div>
        <p className="faint small">
          {person
            ? "Their folder goes in Documents › People. Your own name never gets a folder."
            : "Its folder goes in Documents (or your Clients folder, if you have one)."}
        </p>
      </section>

      {suggestions.length > 0 && (
        <section className="card" aria-label="Names that keep coming up">
          <div className="card-head">
            <h2>Names that keep coming up</h2>
          </div>
          <p className="faint">Make a folder, or tell Vantoli to ignore the name</p>
          <div role="list" aria-label="Suggested names">
            {suggestions.map((s) => (
              <div key={s.name} className="row" role="listitem" data-testid="people-suggestion">
                <Avatar person={isPersonKind(s.kind)} size={16} />
                <div className="row-main">
                  <b>{s.name}</b>
                  <div className="faint small">
                    {count(s.files, "file")} · {s.examples.join(", ")}
                  </div>
                  {s.evidence && (
                    <div className="faint small" data-testid="people-evidence">
                      Suggested because {s.evidence}.
                    </div>
                  )}
                </div>
                <div className="row-side">
                  <button
                    type="button"
                    className="btn btn-primary btn-small"
                    disabled={busy}
                    onClick={() => void add(s.name, isPersonKind(s.kind), false, s.aliases ?? [])}
                  >
                    Make folder
                  </button>
                  <button
                    type="button"
                    className="icon-btn"
                    title="Ignore this name"
                    aria-label="Ignore this name"
                    onClick={() => ignore(s)}
                  >
                    <X size={15} />
                  </button>
                </div>
              </div>
            ))}
          </div>
        </section>
      )}

      {entries === null ? null : entries.length === 0 ? (
        <EmptyState icon={<Building2 size={22} />} title="No companies or people yet">
          Add one above — or let Vantoli find them: when a name clearly runs through your files, it makes the folder for
          you.
        </EmptyState>
      ) : (
        <>
          <EntrySection title="Companies & organizations" entries={companies} onOpen={setOpen} />
          <EntrySection title="People" entries={people} onOpen={setOpen} />
        </>
      )}
    </div>
  );
}

function EntrySection({
  title,
  entries,
  onOpen,
}: {
  title: string;
  entries: CompanyEntry[];
  onOpen: (name: string) => void;
}) {
  if (entries.length === 0) return null;
  return (
    <section aria-label={title}>
      <h2 className="people-heading">{title}</h2>
      <div className="people-grid" role="list">
        {entries.map((e) => (
          <button
            key={e.name}
            type="button"
            role="listitem"
            className="card people-card"
            data-testid="people-entry"
            onClick={() => onOpen(e.name)}
          >
            <Avatar person={e.person} />
            <span className="people-card-text">
              <b>{e.name}</b>
              {e.path && <span className="faint small">{crumbs(e.path)}</span>}
              <span className="faint small">
                {e.exists ? sourceText(e.source) : "Folder is made when the first file arrives"}
              </span>
            </span>
          </button>
        ))}
      </div>
    </section>
  );
}

function DetailPage({ name, entry, onBack }: { name: string; entry: CompanyEntry | null; onBack: () => void }) {
  const { toast, toastError } = useToasts();
  const [details, setDetails] = useState<EntityDetails | null>(null);
  const [loads, setLoads] = useState(0);
  const [gathering, setGathering] = useState(false);

  useEffect(() => {
    let live = true;
    api.entityDetails(name).then(
      (answer) => live && setDetails(answer),
      (error: unknown) => live && toastError(error),
    );
    return () => {
      live = false;
    };
  }, [name, loads, toastError]);

  const gather = async () => {
    setGathering(true);
    try {
      const stats = await api.gatherCompany(name);
      toast({ text: gatheredText(name, stats) });
      setLoads((n) => n + 1);
    } catch (error) {
      toastError(error);
    } finally {
      setGathering(false);
    }
  };

  const remove = () =>
    void api
      .removeCompany(name)
      .then(() => {
        toast({ text: `Vantoli won't make a folder for ${name} any more. Their files stay where they are.` });
        onBack();
      })
      .catch(toastError);

  return (
    <div className="people">
      <div>
        <button type="button" className="btn btn-small" onClick={onBack}>
          <ArrowLeft size={14} aria-hidden /> People &amp; companies
        </button>
      </div>
      {details === null ? (
        <div className="spinner-card">
          <Spinner label="Loading" />
        </div>
      ) : (
        <>
          <section className="card people-head" data-testid="people-detail">
            <Avatar person={details.person} size={24} />
            <div className="row-main">
              <h1>{details.name}</h1>
              <div className="faint">
                {details.person ? "Person" : "Company"} · {crumbs(details.path)}
              </div>
              <div className="faint small" data-testid="people-detail-total">
                {details.exists
                  ? `${count(details.total, "file")} · ${formatSize(details.totalBytes)}`
                  : "No folder yet — it's made when the first file arrives"}
              </div>
            </div>
            <div className="row-side">
              <button
                type="button"
                className="btn"
                title="Move files about them that are still elsewhere (Downloads, Desktop…)"
                disabled={gathering}
                onClick={() => void gather()}
              >
                {gathering ? <Spinner size={14} /> : <FolderInput size={14} aria-hidden />} Gather files
              </button>
              {details.exists && (
                <button type="button" className="btn" onClick={() => void api.reveal(details.path).catch(toastError)}>
                  <FolderOpen size={14} aria-hidden /> {SHOW_IN_FILES}
                </button>
              )}
            </div>
          </section>

          <AliasCard name={details.name} aliases={details.aliases} onChange={(aliases) => setDetails({ ...details, aliases })} />

          {!details.person && entry && <BusinessCard name={details.name} entry={entry} />}

          {details.groups.length > 0 && (
            <div className="chips" aria-label="Groups">
              {details.groups.map(([group, n]) => (
                <span key={group} className="chip">
                  {group} <b>{n}</b>
                </span>
              ))}
            </div>
          )}

          {details.dates.length > 0 && (
            <section className="card">
              <div className="card-head">
                <h2>Dates that matter</h2>
              </div>
              {details.dates.map((d) => (
                <DateRow key={d.id} deadline={d} onReload={() => setLoads((n) => n + 1)} />
              ))}
            </section>
          )}

          <section className="card">
            <div className="card-head">
              <h2>Latest files</h2>
            </div>
            {details.recent.length === 0 ? (
              <p className="faint">Nothing here yet. Files about {details.name} will collect here automatically.</p>
            ) : (
              <div role="list" aria-label="Latest files">
                {details.recent.map((file) => (
                  <RecentRow key={file.path} file={file} />
                ))}
              </div>
            )}
          </section>

          <div>
            <button type="button" className="btn btn-danger" onClick={remove}>
              Stop making a folder for {details.name}
            </button>
          </div>
        </>
      )}
    </div>
  );
}

function RecentRow({ file }: { file: EntityFile }) {
  const { toastError } = useToasts();
  return (
    <div className="row" role="listitem" data-testid="people-file">
      <span className="chip">{file.group}</span>
      <div className="row-main">
        <button
          type="button"
          className="link name"
          title="Preview"
          onClick={() => void api.preview([file.path]).catch(toastError)}
        >
          {file.name}
        </button>
      </div>
      <span className="faint small">{relativeTime(file.modified)}</span>
      <div className="row-side">
        <button type="button" className="icon-btn" title="Open" aria-label="Open" onClick={() => void api.open(file.path).catch(toastError)}>
          <ExternalLink size={15} />
        </button>
        <button
          type="button"
          className="icon-btn"
          title={SHOW_IN_FILES}
          aria-label={SHOW_IN_FILES}
          onClick={() => void api.reveal(file.path).catch(toastError)}
        >
          <FolderOpen size={15} />
        </button>
      </div>
    </div>
  );
}

function AliasCard({
  name,
  aliases,
  onChange,
}: {
  name: string;
  aliases: string[];
  onChange: (aliases: string[]) => void;
}) {
  const { toastError } = useToasts();
  const [text, setText] = useState("");

  const save = async (next: string[], clear: boolean) => {
    try {
      onChange(await api.setCompanyAliases(name, next));
      if (clear) setText("");
    } catch (error) {
      toastError(error);
    }
  };
  const add = () => {
    const parts = splitAliases(text);
    if (parts.length > 0) void save([...aliases, ...parts], true);
  };

  return (
    <section className="card" aria-label="Also known as">
      <div className="card-head">
        <h2>Also known as</h2>
      </div>
      <div className="chip-list">
        {aliases.map((alias) => (
          <span key={alias} className="chip" data-testid="people-alias">
            {alias}
            <button
              type="button"
              className="chip-remove"
              title={`Remove “${alias}”`}
              aria-label={`Remove “${alias}”`}
              onClick={() => void save(aliases.filter((a) => a !== alias), false)}
            >
              <X size={11} />
            </button>
          </span>
        ))}
        <input
          className="chip-input"
          aria-label="Add an alias"
          placeholder={aliases.length > 0 ? "Add another…" : "Short name, e.g. initials"}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        {text.trim() && (
          <button type="button" className="btn btn-small" onClick={add}>
            Add
          </button>
        )}
      </div>
      <p className="faint small">
        Files whose name has one of these as a separate word — like “{aliases[0] ?? "DL"} invoice.pdf” — go to {name}{" "}
        too. A longer, more specific name still wins.
      </p>
    </section>
  );
}

const BUSINESS_CHOICES: { value: BusinessAnswer; label: string }[] = [
  { value: "mine", label: "Mine" },
  { value: "not", label: "Not mine" },
  { value: "auto", label: "Let Vantoli decide" },
];

// Own businesses keep the invoices they send apart from those they receive.
function BusinessCard({ name, entry }: { name: string; entry: CompanyEntry }) {
  const { toastError } = useToasts();
  const [answer, setAnswer] = useState<BusinessAnswer>(businessAnswer(entry));
  const [stored, setStored] = useState(entry.businessSet);
  // The list reloads after each answer; take what the core answered then.
  if (stored !== entry.businessSet) {
    setStored(entry.businessSet);
    setAnswer(businessAnswer(entry));
  }

  const choose = (next: BusinessAnswer) => {
    const before = answer;
    setAnswer(next);
    api.setBusiness(name, businessOwnArgument(next)).catch((error: unknown) => {
      setAnswer(before);
      toastError(error);
    });
  };

  return (
    <section className="card" aria-label="Your own business">
      <div className="card-head">
        <h2>Is this your own business?</h2>
      </div>
      <p className="faint small" data-testid="people-business">
        {entry.business
          ? `Vantoli treats ${name} as your own business: invoices it sends are filed apart from those it receives.`
          : `Vantoli treats ${name} as another party, not as a business of yours.`}
      </p>
      <Segmented label="Your own business" options={BUSINESS_CHOICES} value={answer} onChange={choose} />
    </section>
  );
}
