import { StrictMode } from "react";
import { isPanelMode } from "./api/invoke";
import { MainWindow } from "./frame/MainWindow";
import { DialogHost } from "./state/dialogs";
import { StatusProvider } from "./state/status";
import { ToastHost } from "./state/toasts";
import { PanelView } from "./views/PanelView";

export function App() {
  if (isPanelMode()) {
    return (
      <StrictMode>
        <PanelView />
      </StrictMode>
    );
  }
  return (
    <StrictMode>
      <ToastHost>
        <DialogHost>
          <StatusProvider>
            <MainWindow />
          </StatusProvider>
        </DialogHost>
      </ToastHost>
    </StrictMode>
  );
}
