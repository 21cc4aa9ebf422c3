// How far a long piece of work has come, as the core reports it while the
// user waits ("vantoli://progress"): the files a pass has read, the files an
// undo has put back.
import { count } from "./format";

export const PROGRESS_EVENT = "vantoli://progress";

export interface WorkProgress {
  task: "read" | "restore";
  done: number;
  total: number;
}

export function readProgress(payload: unknown): WorkProgress | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { task, done, total } = payload as Record<string, unknown>;
  if (task !== "read" && task !== "restore") return null;
  if (typeof done !== "number" || typeof total !== "number" || total <= 0) return null;
  return { task, done: Math.min(done, total), total };
}

export function progressText(progress: WorkProgress): string {
  const verb = progress.task === "read" ? "Read" : "Put back";
  return `${verb} ${progress.done.toLocaleString()} of ${count(progress.total, "file")}`;
}
