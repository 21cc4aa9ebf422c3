import { useMemo, useState } from "react";
import { ArrowRight, ChevronDown, ChevronRight, File, Folder, FolderOpen } from "lucide-react";
import { buildTree, type Leaf, type TreeFolder } from "../lib/tree";

function FileLine({ leaf }: { leaf: Leaf }) {
  return (
    <li className="tree-file">
      <File size={13} aria-hidden className="faint" />
      <span>{leaf.name}</span>
      {leaf.was && (
        <span className="tree-was" title={`was ${leaf.was}`}>
          was {leaf.was}
        </span>
      )}
      {leaf.note && <span className="tree-note">{leaf.note}</span>}
    </li>
  );
}

function FolderLine({ folder, depth, openDepth }: { folder: TreeFolder; depth: number; openDepth: number }) {
  const [open, setOpen] = useState(depth < openDepth);
  return (
    <li className="tree-folder">
      <button type="button" className="tree-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
        {open ? <FolderOpen size={14} className="accent" /> : <Folder size={14} className="accent" />}
        <span className="tree-name">{folder.name}</span>
        <span className="tree-count">{folder.count}</span>
      </button>
      {open && (
        <ul>
          {folder.folders.map((f) => (
            <FolderLine key={f.name} folder={f} depth={depth + 1} openDepth={openDepth} />
          ))}
          {folder.files.map((leaf, i) => (
            <FileLine key={`${leaf.name}-${i}`} leaf={leaf} />
          ))}
        </ul>
      )}
    </li>
  );
}

export function FolderTree({ leaves, openDepth, empty }: { leaves: Leaf[]; openDepth: number; empty?: string }) {
  const tree = useMemo(() => buildTree(leaves), [leaves]);
  if (tree.folders.length === 0 && tree.files.length === 0) return <p className="faint">{empty ?? "Nothing here"}</p>;
  return (
    <ul className="tree">
      {tree.folders.map((f) => (
        <FolderLine key={f.name} folder={f} depth={0} openDepth={openDepth} />
      ))}
      {tree.files.map((leaf, i) => (
        <FileLine key={`${leaf.name}-${i}`} leaf={leaf} />
      ))}
    </ul>
  );
}

export function BeforeAfter({
  before,
  after,
  beforeTitle = "Before",
  afterTitle = "After",
  beforeSub,
  afterSub,
  empty,
}: {
  before: Leaf[];
  after: Leaf[];
  beforeTitle?: string;
  afterTitle?: string;
  beforeSub?: string;
  afterSub?: string;
  empty?: string;
}) {
  return (
    <div className="card before-after" data-testid="before-after">
      <div className="ba-column">
        <h3>{beforeTitle}</h3>
        {beforeSub && <p className="faint small">{beforeSub}</p>}
        <FolderTree leaves={before} openDepth={3} empty={empty} />
      </div>
      <ArrowRight className="ba-arrow faint" size={18} aria-hidden />
      <div className="ba-column">
        <h3>{afterTitle}</h3>
        {afterSub && <p className="faint small">{afterSub}</p>}
        <FolderTree leaves={after} openDepth={4} empty={empty} />
      </div>
    </div>
  );
}
