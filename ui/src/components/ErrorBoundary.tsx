import { Component, type ErrorInfo, type ReactNode } from "react";
import { openReport } from "../state/overlays";

interface State {
  error: Error | null;
}

// A view that throws while rendering is replaced by this card; the frame around it keeps working.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.warn("view failed", error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const report = () =>
      openReport({
        kind: "problem",
        error: `${error.name}: ${error.message}\n\n${error.stack ?? ""}`,
        title: "A page in Vantoli stopped working",
      });
    return (
      <div className="card boundary" role="alert">
        <h2>This page ran into a problem</h2>
        <p>Your files are fine — nothing was moved because of this. Try again, or tell us so we can fix it.</p>
        <div className="button-row">
          <button type="button" className="btn" onClick={() => this.setState({ error: null })}>
            Try again
          </button>
          <button type="button" className="btn btn-primary" onClick={report}>
            Report it
          </button>
        </div>
      </div>
    );
  }
}
