// What the demo view shows of the sandbox: which sample files are still
// messy, and which suggestions tell the most about what Vantoli worked out.
import type { DemoFile, Proposal } from "../api/types";

export function isMessy(file: DemoFile): boolean {
  return file.rel.startsWith("Downloads/") || file.rel.startsWith("Desktop/");
}

function tellingScore(p: Proposal): number {
  const reasons = p.reasons.join(" ");
  if (reasons.includes("inside the file") || reasons.includes("Taken with") || reasons.includes("Contents are really"))
    return 5;
  if (p.newName) return 4;
  if (reasons.includes("files from the zip") || reasons.includes("Older version") || p.category === "Older version")
    return 3;
  if (p.kind === "duplicate" || reasons.includes("project")) return 2;
  return 0;
}

// At most eight, the most telling first; equals keep their order.
export function tellingSuggestions(proposals: Proposal[]): Proposal[] {
  return proposals
    .map((p, index) => ({ p, index, score: tellingScore(p) }))
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .slice(0, 8)
    .map((s) => s.p);
}
