// The main window: start screen, onboarding or the frame with its sidebar,
// the current view and the overlays.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { api } from "../api/commands";
import { useCoreEvent } from "../api/hooks";
import { errorText } from "../api/invoke";
import type { LegalStatus, PassStats } from "../api/types";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { Logo } from "../components/ui";
import { leftAloneText, organizedEventText } from "../lib/messages";
import { PREFS_TAB_KEY, writeStored } from "../lib/storage";
import { NavigationContext } from "../state/navigation";
import { openReport } from "../state/overlays";
import { useStatus } from "../state/status";
import { useToasts } from "../state/toasts";
import { BillsView, type Highlight } from "../views/BillsView";
import { CleanupView } from "../views/CleanupView";
import { DemoView } from "../views/DemoView";
import { DiskView } from "../views/DiskView";
import { FindView } from "../views/FindView";
import { HistoryView } from "../views/HistoryView";
import { HomeView } from "../views/HomeView";
import { LegalViewer } from "../views/LegalViewer";
import { Onboarding } from "../views/Onboarding";
import { PeopleView } from "../views/PeopleView";
import { PreferencesView } from "../views/PreferencesView";
import { ReportDialog } from "../views/ReportDialog";
import { UpdatePopup } from "../views/UpdatePopup";
import { ReviewView } from "../views/ReviewView";
import { TaxPackView } from "../views/TaxPackView";
import { TermsGate } from "../views/TermsGate";
import { Sidebar } from "./Sidebar";
import { viewForShortcut } from "./views";

function StartScreen({ error, onRetry }: { error: string | null; onRetry: () => void }) {
  return (
    <div className="start-screen">
      <div className="drag-strip" />
      <Logo size={42} />
      {error ? (
        <>
          <h1>Unable to open Vantoli</h1>
          <p>{error}</p>
          <button type="button" className="btn btn-primary" onClick={onRetry}>
            Try again
          </button>
        </>
      ) : (
        <>
          <h1>Opening Vantoli…</h1>
          <p>Loading your folders and recent activity.</p>
        </>
      )}
    </div>
  );
}

interface ViewInputs {
  initialFind: string;
  highlight: Highlight | null;
  reviewFolder: string | null;
  clearReviewFolder: () => void;
}

function renderView(view: string, { initialFind, highlight, reviewFolder, clearReviewFolder }: ViewInputs): ReactNode {
  switch (view) {
    case "home":
      return <HomeView />;
    case "review":
      return <ReviewView folder={reviewFolder} onClearFolder={clearReviewFolder} />;
    case "cleanup":
      return <CleanupView />;
    case "history":
      return <HistoryView />;
    case "search":
      return <FindView initialQuery={initialFind} />;
    case "people":
      return <PeopleView />;
    case "bills":
      return <BillsView highlight={highlight} />;
    case "taxes":
      return <TaxPackView />;
    case "storage":
      return <DiskView />;
    case "preferences":
      return <PreferencesView />;
    case "demo":
      return <DemoView />;
    default:
      return null;
  }
}

export function MainWindow() {
  const { status, error, refresh } = useStatus();
  const { toast, toastError } = useToasts();
  const [view, setView] = useState("home");
  // The text Find files opens with; views opened any other way start empty.
  const [initialFind, setInitialFind] = useState("");
  const [highlight, setHighlight] = useState<Highlight | null>(null);
  // The folder Review shows alone, until the user clears it or goes elsewhere.
  const [reviewFolder, setReviewFolder] = useState<string | null>(null);
  const [legal, setLegal] = useState<LegalStatus | null>(null);
  // Decided once per page load, when the first status arrives.
  const [onboarding, setOnboarding] = useState<boolean | null>(null);

  // Adjusted during render, so the first status never shows the wrong frame for a moment.
  if (status && onboarding === null) setOnboarding(!status.onboarded);

  const go = useCallback((next: string) => {
    setInitialFind("");
    setReviewFolder(null);
    setView(next);
  }, []);
  const find = useCallback((query: string) => {
    setInitialFind(query);
    setReviewFolder(null);
    setView("search");
  }, []);
  const review = useCallback((folder: string) => {
    setInitialFind("");
    setReviewFolder(folder);
    setView("review");
  }, []);
  const clearReviewFolder = useCallback(() => setReviewFolder(null), []);

  useEffect(() => {
    api
      .legalStatus()
      .then(setLegal)
      .catch((error: unknown) => {
        // The terms are not asked for again on a failed check; the failure is shown.
        setLegal({ version: "", accepted: true, updated: false });
        toastError(error);
      });
    const timer = window.setTimeout(() => {
      api
        .takeCrash()
        .then((crash) => {
          if (crash) openReport({ kind: "problem", error: crash, crash: true });
        })
        .catch(toastError);
    }, 1500);
    return () => window.clearTimeout(timer);
  }, [toastError]);

  useCoreEvent("vantoli://organized", (payload) => {
    const stats = (payload ?? {}) as PassStats;
    const review = stats.review ?? 0;
    toast({
      text: organizedEventText({ autoApplied: stats.autoApplied ?? 0, review }) + leftAloneText(stats.skipped),
      action: review > 0 ? { label: "Review", run: () => go("review") } : undefined,
    });
  });
  useCoreEvent("vantoli://issue", (payload) => {
    const issue = (payload ?? {}) as { title?: string; detail?: string };
    toast({ text: issue.title ?? "Something went wrong", detail: issue.detail, error: true });
  });
  useCoreEvent("vantoli://navigate", (payload) => {
    if (typeof payload === "string") go(payload);
  });
  useCoreEvent("vantoli://show-date", (payload) => {
    setHighlight({ id: payload, at: Date.now() });
    go("bills");
  });
  useCoreEvent("vantoli://preferences", (payload) => {
    if (typeof payload === "string") writeStored(PREFS_TAB_KEY, payload);
    go("preferences");
  });

  // Script errors anywhere in the page become one toast each.
  useEffect(() => {
    const show = (reason: unknown) => {
      const message = reason instanceof Error ? reason.message : errorText(reason);
      if (!message || message.includes("ResizeObserver loop")) return;
      const stack = reason instanceof Error && reason.stack ? `\n\n${reason.stack}` : "";
      toast({ text: `Something went wrong: ${message}`, detail: `${message}${stack}`, error: true });
    };
    const onError = (e: ErrorEvent) => show(e.error ?? e.message);
    // Shown here, so the browser need not report it again.
    const onRejection = (e: PromiseRejectionEvent) => {
      e.preventDefault();
      show(e.reason);
    };
    window.addEventListener("error", onError);
    window.addEventListener("unhandledrejection", onRejection);
    return () => {
      window.removeEventListener("error", onError);
      window.removeEventListener("unhandledrejection", onRejection);
    };
  }, [toast]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || onboarding !== false) return;
      const target = viewForShortcut(e.key);
      if (!target) return;
      e.preventDefault();
      go(target);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [go, onboarding]);

  const finishOnboarding = useCallback(() => {
    // Both ways out of the first step accepted the terms.
    setLegal((current) => (current ? { ...current, accepted: true, updated: false } : current));
    setOnboarding(false);
    void refresh();
  }, [refresh]);

  if (onboarding === null) return <StartScreen error={status ? null : error} onRetry={() => void refresh()} />;

  if (onboarding) {
    return (
      <>
        <Onboarding onFinished={finishOnboarding} />
        <LegalViewer />
      </>
    );
  }

  return (
    <NavigationContext.Provider value={{ view, go, find, review }}>
      <div className="frame">
        <div className="drag-strip" />
        <Sidebar view={view} status={status} onGo={go} />
        <main className="main-area" data-view={view}>
          <div className="page" key={view}>
            <ErrorBoundary>{renderView(view, { initialFind, highlight, reviewFolder, clearReviewFolder })}</ErrorBoundary>
          </div>
        </main>
      </div>
      <ReportDialog />
      <UpdatePopup />
      {legal && !legal.accepted && (
        <TermsGate
          updated={legal.updated}
          onAccepted={() => setLegal({ ...legal, accepted: true })}
          onError={(e) => toastError(e)}
        />
      )}
      <LegalViewer />
    </NavigationContext.Provider>
  );
}
