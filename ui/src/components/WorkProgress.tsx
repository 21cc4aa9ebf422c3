// The count of a long piece of work, shown beside its spinner: nothing until
// the core reports the first step, then "Read 12 of 89 files" and so on.
// Mounted only while the work runs, so each run starts from nothing.
import { useState } from "react";
import { useCoreEvent } from "../api/hooks";
import { PROGRESS_EVENT, progressText, readProgress, type WorkProgress as Progress } from "../lib/progress";

export function WorkProgress() {
  const [progress, setProgress] = useState<Progress | null>(null);
  useCoreEvent(PROGRESS_EVENT, (payload) => {
    const next = readProgress(payload);
    if (next) setProgress(next);
  });
  if (!progress) return null;
  return (
    <span className="work-progress faint small" data-testid="work-progress">
      {progressText(progress)}
    </span>
  );
}
