import type { CSSProperties } from "react";
import {
  BookOpen,
  Copy,
  File,
  FileArchive,
  FileAudio,
  FileCode,
  FileImage,
  FileSpreadsheet,
  FileText,
  FileVideo,
  Folder,
  Package,
  PenTool,
  Presentation,
  ShieldCheck,
  Type,
  type LucideIcon,
} from "lucide-react";

const KINDS: Record<string, [LucideIcon, string]> = {
  pdf: [FileText, "#e5484d"],
  document: [FileText, "#3e7bfa"],
  spreadsheet: [FileSpreadsheet, "#1f9d63"],
  presentation: [Presentation, "#e5793b"],
  image: [FileImage, "#8e4ec6"],
  video: [FileVideo, "#d6409f"],
  audio: [FileAudio, "#12a594"],
  archive: [FileArchive, "#b7791f"],
  installer: [Package, "#6e6e80"],
  code: [FileCode, "#0d74ce"],
  design: [PenTool, "#e54666"],
  font: [Type, "#6e56cf"],
  ebook: [BookOpen, "#ad7f58"],
  certificate: [ShieldCheck, "#0d74ce"],
  folder: [Folder, "#03a8a5"],
  other: [File, "#8e8ea0"],
};

// A tinted square: the kind's colour at 12 % behind the icon in full colour.
export function FileIcon({ kind, duplicate, size = 32 }: { kind: string; duplicate?: boolean; size?: number }) {
  const [Icon, colour] = duplicate ? [Copy, "#b7791f"] : (KINDS[kind] ?? KINDS.other);
  const style = { "--icon-colour": colour, width: size, height: size } as CSSProperties;
  return (
    <span className="file-icon" style={style} data-kind={duplicate ? "duplicate" : kind}>
      <Icon size={Math.round(size * 0.55)} color={colour} aria-hidden />
    </span>
  );
}
