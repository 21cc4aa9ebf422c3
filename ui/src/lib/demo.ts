// What the demo view shows of the sandbox: which sample files are still
// messy, and which suggestions tell the most about what Vantoli worked out.
import type { DemoFile, DemoResult, Proposal } from "../api/types";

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

// The items of Downloads and Desktop (a file, or a folder as a whole) that no
// proposal touches, in the order of the files. A proposal touches an item when
// it moves the item itself, something inside it, or a folder holding it.
export function leftAloneItems(result: Pick<DemoResult, "root" | "files" | "proposals">): string[] {
  const root = result.root.replace(/[\\/]+$/, "");
  const moved = result.proposals.map((p) => relativeTo(root, p.src));
  const items: string[] = [];
  for (const file of result.files) {
    if (!isMessy(file)) continue;
    const parts = file.rel.split("/");
    const item = parts.slice(0, 2).join("/");
    if (items.includes(item)) continue;
    const touched = moved.some((src) => src !== null && (src === item || within(src, item) || within(item, src)));
    if (!touched) items.push(item);
  }
  return items;
}

// The page's line under the preview, built from what this run leaves in place.
export function leftAloneLine(result: Pick<DemoResult, "root" | "files" | "proposals">): string | null {
  const items = leftAloneItems(result);
  if (items.length === 0) return null;
  const inFolders = result.files.map((f) => f.rel.split("/")).filter((parts) => parts.length > 2);
  const folders = new Set(inFolders.map((parts) => parts.slice(0, 2).join("/")));
  const names = items.map((item) => {
    const name = item.slice(item.indexOf("/") + 1);
    return folders.has(item) ? `the folder "${name}"` : name;
  });
  const listed = names.length === 1 ? names[0] : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
  return `Left alone on purpose: ${listed}.`;
}

function relativeTo(root: string, path: string): string | null {
  const normal = path.replace(/\\/g, "/");
  const base = root.replace(/\\/g, "/");
  return normal.startsWith(`${base}/`) ? normal.slice(base.length + 1) : null;
}

function within(path: string, folder: string): boolean {
  return path.startsWith(`${folder}/`);
}
