import { useEffect, useState } from "react";
import { invoke, listen, windowLabel } from "./api/invoke";

type Settings = Record<string, unknown> & { watched: string[]; mode: string; onboarded: boolean };

export function App() {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const load = () =>
      invoke<Settings>("get_settings")
        .then((s) => {
          setSettings(s);
          setError(null);
        })
        .catch((e) => setError(String(e)));
    load();
    return listen("vantoli://updated", load);
  }, []);

  return (
    <main data-window={windowLabel()}>
      <h1>Vantoli</h1>
      {error && <p role="alert">{error}</p>}
      {settings && (
        <section aria-label="Settings">
          <p>
            Mode: <strong data-testid="mode">{settings.mode}</strong>
          </p>
          <p>Watching:</p>
          <ul>
            {settings.watched.map((w) => (
              <li key={w}>{w}</li>
            ))}
          </ul>
        </section>
      )}
    </main>
  );
}
