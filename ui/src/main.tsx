import { createRoot } from "react-dom/client";
import { App } from "./App";
import { isPanelMode } from "./api/invoke";
import { loadHomeFolder } from "./api/shell";
import { setHomeFolder } from "./lib/format";
import { applyStoredTheme } from "./lib/theme";
import "./styles/app.css";

applyStoredTheme();
if (isPanelMode()) document.documentElement.classList.add("panel-mode");

// Paths show unchanged until the home folder is known, so wait for it briefly.
loadHomeFolder()
  .then(setHomeFolder)
  .finally(() => createRoot(document.getElementById("root")!).render(<App />));
