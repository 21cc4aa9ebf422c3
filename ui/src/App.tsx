import { StrictMode, useEffect } from "react";
import { api } from "./api/commands";
import { isPanelMode } from "./api/invoke";
import { DialogHost } from "./components/DialogHost";
import { MainWindow } from "./frame/MainWindow";
import { applyTheme } from "./lib/theme";
import { NoticeToasts } from "./state/notices";
import { StatusProvider } from "./state/status";
import { ToastHost, useToasts } from "./state/toasts";
import { PanelView } from "./views/panel/PanelView";

// The theme the settings name; the copy kept in the page's storage was applied before the first paint.
function SettingsTheme() {
  const { toastError } = useToasts();
  useEffect(() => {
    api
      .settings()
      .then((settings) => applyTheme(settings.theme))
      .catch(toastError);
  }, [toastError]);
  return null;
}

export function App() {
  if (isPanelMode()) {
    return (
      <StrictMode>
        <ToastHost>
          <SettingsTheme />
          <PanelView />
        </ToastHost>
      </StrictMode>
    );
  }
  return (
    <StrictMode>
      <ToastHost>
        <SettingsTheme />
        <NoticeToasts />
        <DialogHost>
          <StatusProvider>
            <MainWindow />
          </StatusProvider>
        </DialogHost>
      </ToastHost>
    </StrictMode>
  );
}
