// Confirmations asked of the user: the hook the views call, answered by the
// dialog host the page draws (components/DialogHost.tsx), so they look and
// behave the same in the desktop window and in a browser.
import { createContext, useContext } from "react";

export interface ConfirmOptions {
  message: string;
  title?: string;
  kind?: "warning";
  okLabel?: string;
  cancelLabel?: string;
}

export type Confirm = (options: ConfirmOptions) => Promise<boolean>;

export const DialogContext = createContext<Confirm>(async () => false);

export function useConfirm(): Confirm {
  return useContext(DialogContext);
}
