// The folder trees of the before-and-after card.
import type { Proposal } from "../api/types";
import { parentPath, tildeForm } from "./format";

export interface Leaf {
  dirs: string[];
  name: string;
  was?: string;
  note?: string;
}

export interface TreeFolder {
  name: string;
  folders: TreeFolder[];
  files: Leaf[];
  count: number;
}

interface Building {
  name: string;
  folders: Map<string, Building>;
  files: Leaf[];
}

const collator = new Intl.Collator(undefined, { numeric: true });

function finish(node: Building): TreeFolder {
  const folders = [...node.folders.values()].map(finish);
  folders.sort((a, b) => collator.compare(a.name, b.name));
  const files = [...node.files].sort((a, b) => collator.compare(a.name, b.name));
  const count = files.length + folders.reduce((sum, f) => sum + f.count, 0);
  let folder: TreeFolder = { name: node.name, folders, files, count };
  // A folder holding nothing but one folder reads as one row: "Work / Clients / Acme".
  while (folder.files.length === 0 && folder.folders.length === 1) {
    const inner = folder.folders[0];
    folder = { ...inner, name: `${folder.name} / ${inner.name}` };
  }
  return folder;
}

// The top folders and the files that sit at the top.
export function buildTree(leaves: Leaf[]): { folders: TreeFolder[]; files: Leaf[] } {
  const root: Building = { name: "", folders: new Map(), files: [] };
  for (const leaf of leaves) {
    let node = root;
    for (const dir of leaf.dirs) {
      let next = node.folders.get(dir);
      if (!next) {
        next = { name: dir, folders: new Map(), files: [] };
        node.folders.set(dir, next);
      }
      node = next;
    }
    node.files.push(leaf);
  }
  const folders = [...root.folders.values()].map(finish).sort((a, b) => collator.compare(a.name, b.name));
  const files = [...root.files].sort((a, b) => collator.compare(a.name, b.name));
  return { folders, files };
}

function folderParts(folder: string, base?: string): string[] {
  let shown: string;
  if (base && (folder === base || folder.startsWith(base.replace(/[\\/]+$/, "") + "/"))) {
    shown = folder.slice(base.replace(/[\\/]+$/, "").length);
  } else {
    shown = tildeForm(folder);
  }
  return shown.split(/[\\/]/).filter((part) => part.length > 0 && part !== "~");
}

function cleanupNote(p: Proposal): string {
  if (p.category === "Older version") return "older version";
  if (p.kind === "duplicate") return "duplicate";
  return "cleanup";
}

export function beforeLeaves(proposals: Proposal[], base?: string): Leaf[] {
  return proposals.map((p) => ({ dirs: folderParts(parentPath(p.src), base), name: p.name }));
}

export function afterLeaves(proposals: Proposal[], base?: string): Leaf[] {
  return proposals.map((p) => {
    const leaf: Leaf = { dirs: folderParts(p.destDir, base), name: p.newName || p.name };
    if (p.newName && p.newName !== p.name) leaf.was = p.name;
    if (p.kind !== "organize") leaf.note = cleanupNote(p);
    return leaf;
  });
}

export function relativeLeaves(paths: string[]): Leaf[] {
  return paths.map((rel) => {
    const parts = rel.split("/").filter((part) => part.length > 0);
    return { dirs: parts.slice(0, -1), name: parts[parts.length - 1] ?? rel };
  });
}
