// Notices of a core that has no desktop to show them on (headless): the core
// sends each as "vantoli://notice", and the page shows it as a toast whose
// button does what a click on the notification would. Inside the desktop
// shell's windows the desktop shows them, and the core sends none.
import { useCoreEvent } from "../api/hooks";
import { inDesktopWindow, invoke } from "../api/invoke";
import { useToasts } from "./toasts";

interface NoticeEvent {
  title?: string;
  body?: string;
  key?: string;
}

export function NoticeToasts() {
  const { toast, toastError } = useToasts();
  useCoreEvent("vantoli://notice", (payload) => {
    if (inDesktopWindow()) return;
    const notice = (payload ?? {}) as NoticeEvent;
    if (!notice.title) return;
    const key = notice.key;
    toast({
      text: notice.body ? `${notice.title} — ${notice.body}` : notice.title,
      action: key ? { label: "Show", run: () => void invoke("notice_click", { key }).catch(toastError) } : undefined,
    });
  });
  return null;
}
