// The records the core answers with, as far as the page reads them.

export type OrganizeMode = "review" | "balanced" | "automatic";
export type DateLayout = "smart" | "flat" | "year" | "year_month";
export type ThemeChoice = "auto" | "light" | "dark";

export interface Settings {
  onboarded: boolean;
  watched: string[];
  mode: OrganizeMode;
  autoThreshold: number;
  reviewThreshold: number;
  paused: boolean;
  renameFiles: boolean;
  dateLayout: DateLayout;
  privacyMode: boolean;
  protectedPaths: string[];
  neverTouch: string[];
  excludedExts: string[];
  staleDays: number;
  autoInstitutions: boolean;
  notifyMoves: boolean;
  finderMenu: boolean;
  organizeFolders: boolean;
  sortMessyFolders: boolean;
  folderQuietDays: number;
  autoCleanup: boolean;
  stabilitySecs: number;
  archiveDir: string;
  allowTrash: boolean;
  useAi: boolean;
  splitSalesPurchases: boolean;
  shareUsage: boolean;
  theme?: ThemeChoice;
  readExistingDates: boolean;
  remindDates?: boolean;
  acceptedTerms?: string | null;
  acceptedAt?: number | null;
  lastScan?: number | null;
  [key: string]: unknown;
}

export interface WatchedFolder {
  path: string;
  name: string;
  exists: boolean;
  looseFiles?: number;
}

export interface Action {
  id: number;
  sessionId?: string;
  proposalId?: string | null;
  kind: string;
  src: string;
  dst: string;
  category: string;
  at: number;
  revertedAt?: number | null;
  reasons: string[];
  confidence?: number | null;
  note?: string | null;
}

export interface Status {
  onboarded: boolean;
  paused: boolean;
  mode: OrganizeMode;
  watched: WatchedFolder[];
  organizedToday?: number;
  organizedTotal: number;
  pendingReview: number;
  pendingCleanup: number;
  reclaimableBytes: number;
  lastScan?: number | null;
  recent: Action[];
  datesOverdue: number;
  datesSoon: number;
}

export interface Proposal {
  id: string;
  kind: "organize" | "cleanup" | "duplicate" | string;
  src: string;
  name: string;
  destDir: string;
  newName?: string | null;
  category: string;
  fileKind: string;
  reasons: string[];
  confidence: number;
  size: number;
  prefKey: string;
  duplicateOf?: string | null;
  destExists?: boolean;
  status?: string;
}

export interface NamedReason {
  name: string;
  reason: string;
}

export interface PassStats {
  scanned: number;
  proposals: number;
  autoApplied: number;
  review: number;
  untouched: number;
  duplicates: number;
  cleanup: number;
  reclaimableBytes: number;
  sessionId?: string | null;
  byCategory: { category: string; count: number }[];
  // Files the pass left alone, each with why.
  skipped?: NamedReason[];
}

export interface ApplyResult {
  sessionId?: string | null;
  done: number;
  failed: NamedReason[];
  // Of those done, how many were kept where they already lay.
  kept?: number;
}

export interface UndoResult {
  restored: number;
  failed: NamedReason[];
  // Where the restored files wait now: Review, Cleanup, or neither (nothing
  // to suggest for them).
  review: number;
  cleanup: number;
  untouched: number;
}

export interface Session {
  id: string;
  kind: string;
  label: string;
  startedAt: number;
  actionCount: number;
  revertedCount: number;
  bytes: number;
  // Of a session partly undone, the files a later batch moved on from where
  // this one put them: its undo cannot bring them back until that one is undone.
  movedOnCount?: number;
}

export type WaitingKind = "duplicate" | "installer" | "cameBack" | "unsure" | "never" | "failed";

export interface WaitingItem {
  path: string;
  name: string;
  kind: WaitingKind | string;
  reason: string;
  other?: string | null;
  until?: number | null;
  since?: number | null;
}

export type DeadlineKind = "expiry" | "renewal" | "warranty" | "due";

export interface Deadline {
  id: number;
  path: string;
  name: string;
  kind: DeadlineKind | string;
  date: string;
  what: string;
  daysLeft: number;
  missing: boolean;
  done: boolean;
  amount?: string | null;
  party?: string | null;
  reference?: string | null;
  paidBy?: string | null;
  details?: string | null;
  // What it is, naming the sender of a bill when known.
  label?: string;
}

export interface TaxYear {
  label: string;
  from: string;
  to: string;
}

export interface LifeAdmin {
  dates: Deadline[];
  years?: TaxYear[];
  readingLeft?: number;
}

export interface TaxPreviewItem {
  path: string;
  name: string;
  group: string;
  date: string;
  vendor: string | null;
  // Why a pack cannot take it as it stands (gone, a link, not a regular
  // file, unreadable); absent for a document a pack takes.
  reason?: string;
}

// make_tax_pack's answer: the zip, how many documents it holds, and the ones
// left out (gone, a link, not a regular file) with the reason.
export interface TaxPack {
  path: string;
  packed: number;
  skipped: { path: string; name: string; reason: string }[];
}

export interface CalendarEvent {
  id: string;
  title: string;
  starts: number;
}

export interface CalendarImport {
  imported: number;
  skipped: number;
}

export interface WeekSummary {
  organized: number;
  setAside: number;
  setAsideBytes?: number;
  images: number;
  top: [string, number][];
  datesSoon?: number;
}

export interface SuggestedFolder {
  path: string;
  name: string;
  recommended: boolean;
}

export interface FileInsight {
  question: string;
  automationHeld: boolean;
  corrections: number;
  dismissals: number;
  undos: number;
  destinations: { path: string; choices: number; examples: string[] }[];
  references: string[];
  related: { path: string; name: string; relation: string; modified: number }[];
}

export interface Pattern {
  key: string;
  dest: string;
  approvals: number;
  examples: string[];
}

export interface Habit {
  key: string;
  approvals: number;
}

export interface CompanyEntry {
  name: string;
  path?: string | null;
  person: boolean;
  exists?: boolean;
  source?: string;
  // Whether it counts as the user's own business, and the user's answer about it (null: none).
  business?: boolean;
  businessSet?: boolean | null;
}

export interface EntitySuggestion {
  name: string;
  kind: string;
  files: number;
  examples: string[];
  existing?: string | null;
  // Why the name is suggested, as a phrase ("it appears in 3 files of different kinds").
  evidence?: string;
  auto?: boolean;
  // Shorter forms of the name seen in file names or documents; kept as the company's aliases.
  aliases?: string[];
}

export interface EntityFile {
  group: string;
  path: string;
  name: string;
  modified: number;
  size?: number;
}

export interface EntityDetails {
  name: string;
  person: boolean;
  path: string;
  exists: boolean;
  total: number;
  totalBytes: number;
  aliases: string[];
  groups: [string, number][];
  dates: Deadline[];
  recent: EntityFile[];
}

export interface AskAnswer {
  message: string;
  view?: string | null;
  query?: string | null;
}

export interface Rule {
  id: number;
  text: string;
  keyword: string;
  dest: string;
  createdAt?: number;
}

export interface LearnedPreference {
  id: number;
  key: string;
  dest: string;
  hits: number;
  updatedAt: number;
  confirmed: boolean;
}

export interface FolderChoice {
  path: string;
  choice: "sort" | "keep" | string;
}

export interface AiStatus {
  available: boolean;
  reason?: string | null;
  engine?: string | null;
}

export interface LegalStatus {
  version: string;
  accepted: boolean;
  updated: boolean;
}

export interface AppInfo {
  version: string;
  statsEnabled: boolean;
}

export interface ArchiveInfo {
  path: string;
  files: number;
  bytes: number;
}

export interface UpdateNotice {
  version: string;
  current: string;
  notes?: string | null;
  date?: string | null;
}

export type PermissionState = "granted" | "denied" | "notAsked" | "unavailable";

export interface SearchHit {
  path: string;
  name: string;
  category: string;
  kind: string;
  vendor?: string | null;
  project?: string | null;
  size: number;
  modified: number;
  // A text excerpt, or the note saying where a moved file came from.
  snippet?: string | null;
  exists: boolean;
}

export interface SearchResult {
  interpreted: string[];
  hits: SearchHit[];
}

// The demo sandbox's state after each demo command.
export interface DemoFile {
  rel: string;
  size: number;
}

export interface DemoResult {
  root: string;
  files: DemoFile[];
  proposals: Proposal[];
  moved: number;
}

// Disk space: the scan's report, its progress, a folder of the last scan and clearing.
export type FindingGroup = "caches" | "developer" | "projects" | "files";

export interface StorageFinding {
  path: string;
  title: string;
  detail: string;
  group: FindingGroup;
  safety: "safe" | "reinstall" | "yours";
  kind: string;
  bytes: number;
  items: number;
  modified: number | null;
}

export interface StorageReport {
  home: string;
  homeBytes: number;
  files: number;
  findings: StorageFinding[];
  bigFiles: StorageFinding[];
  notMeasured: string[];
  finishedAt: number;
  seconds: number;
  cancelled: boolean;
}

export interface StorageProgress {
  files: number;
  bytes: number;
  current: string;
}

export interface StorageOverview {
  disk: { total: number; free: number } | null;
  report: StorageReport | null;
  running: boolean;
  inTrash: { items: number; bytes: number };
}

export type FolderNoteText = "private" | "unreadable" | "whole" | "otherDisk" | "trash";

export interface FolderViewEntry {
  name: string;
  path: string;
  bytes: number;
  items: number;
  folder: boolean;
  open: boolean;
  note: FolderNoteText | null;
  kind: string;
}

export interface FolderView {
  path: string;
  bytes: number;
  items: number;
  crumbs: { name: string; path: string }[];
  entries: FolderViewEntry[];
  otherBytes: number;
  otherCount: number;
}

export interface ClearResult {
  sessionId: string | null;
  done: number;
  bytes: number;
  failed: NamedReason[];
}
