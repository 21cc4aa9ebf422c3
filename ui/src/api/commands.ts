// The command client: one method per command the page calls, each sending
// one object of named arguments with the core's own keys.
import { invoke } from "./invoke";
import type {
  AiStatus,
  AppInfo,
  ApplyResult,
  ArchiveInfo,
  AskAnswer,
  CompanyEntry,
  Deadline,
  EntitySuggestion,
  FileInsight,
  FolderChoice,
  Habit,
  LearnedPreference,
  LegalStatus,
  LifeAdmin,
  OrganizeMode,
  PassStats,
  Pattern,
  PermissionState,
  Proposal,
  Rule,
  SearchResult,
  Session,
  Settings,
  Status,
  SuggestedFolder,
  UndoResult,
  UpdateNotice,
  WaitingItem,
  WeekSummary,
  Action,
} from "./types";

export type ProposalGroup = "organize" | "cleanup" | "all";

export interface ReportInput {
  kind: "problem" | "feedback" | "crash";
  message: string;
  email: string;
  includeLog: boolean;
  mood?: string;
  details?: string;
}

export const api = {
  status: () => invoke<Status>("get_status"),
  settings: () => invoke<Settings>("get_settings"),
  saveSettings: (settings: Settings) => invoke<Settings>("save_settings", { settings }),
  suggestedFolders: () => invoke<SuggestedFolder[]>("suggested_folders"),
  completeOnboarding: (watched: string[], mode: OrganizeMode) =>
    invoke<unknown>("complete_onboarding", { watched, mode }),
  scan: (apply: boolean, watched?: string[]) =>
    invoke<PassStats>("scan", watched ? { apply, watched } : { apply }),
  proposals: (group: ProposalGroup) => invoke<Proposal[]>("list_proposals", { group }),
  approve: (ids: string[], label?: string) =>
    invoke<ApplyResult>("approve", label === undefined ? { ids } : { ids, label }),
  ignore: (ids: string[]) => invoke<unknown>("ignore", { ids }),
  correct: (id: string, destDir: string, newName: string | null) =>
    invoke<Proposal>("correct", { id, destDir, newName }),
  sessions: (limit: number) => invoke<Session[]>("list_sessions", { limit }),
  sessionActions: (id: string) => invoke<Action[]>("session_actions", { id }),
  undoSession: (id: string) => invoke<UndoResult>("undo_session", { id }),
  undoAction: (id: number) => invoke<UndoResult>("undo_action", { id }),
  undoAll: () => invoke<UndoResult>("undo_all"),
  reorganizeSession: (id: string) => invoke<ApplyResult>("reorganize_session", { id }),
  waiting: () => invoke<WaitingItem[]>("waiting"),
  scanFolder: (path: string) => invoke<PassStats>("scan_folder", { path }),
  setPaused: (paused: boolean) => invoke<unknown>("set_paused", { paused }),
  search: (query: string) => invoke<SearchResult>("search_files", { query }),
  searchBeforeEvent: (query: string, id: string) => invoke<SearchResult>("search_before_event", { query, id }),
  ask: (text: string) => invoke<AskAnswer>("ask", { text }),
  aiStatus: () => invoke<AiStatus>("ai_status"),
  reveal: (path: string) => invoke<null>("reveal", { path }),
  open: (path: string) => invoke<null>("open_file", { path }),
  preview: (paths: string[]) => invoke<null>("preview_files", { paths }),
  capabilities: () => invoke<{ ocr: boolean; finderMenu: boolean }>("capabilities"),
  getAutostart: () => invoke<boolean>("get_autostart"),
  setAutostart: (enabled: boolean) => invoke<boolean>("set_autostart", { enabled }),
  preferences: () => invoke<LearnedPreference[]>("preferences"),
  deletePreference: (id: number) => invoke<null>("delete_preference", { id }),
  resetLearning: () => invoke<null>("reset_learning"),
  rules: () => invoke<Rule[]>("rules"),
  addRule: (text: string) => invoke<Rule>("add_rule", { text }),
  deleteRule: (id: number) => invoke<null>("delete_rule", { id }),
  forgetIgnored: () => invoke<number>("forget_ignored"),
  folderSuggestions: (query: string) => invoke<string[]>("folder_suggestions", { query }),
  folderChoices: () => invoke<FolderChoice[]>("folder_choices"),
  setFolderChoice: (path: string, choice: "sort" | "keep" | null) =>
    invoke<PassStats>("set_folder_choice", { path, choice }),
  neverList: () => invoke<string[]>("never_list"),
  setNever: (keys: string[], on: boolean, dismiss: string[] = []) =>
    invoke<null>("set_never", { keys, on, dismiss }),
  habits: () => invoke<Habit[]>("habits"),
  setHabits: (keys: string[], on: boolean) => invoke<null>("set_habits", { keys, on }),
  approvalCounts: () => invoke<Record<string, number>>("approval_counts"),
  patterns: () => invoke<Pattern[]>("patterns"),
  dismissPattern: (key: string, dest: string) => invoke<null>("dismiss_pattern", { key, dest }),
  confirmDestination: (key: string, dest: string) => invoke<unknown>("confirm_destination", { key, dest }),
  fileInsight: (id: string) => invoke<FileInsight>("file_insight", { id }),
  companies: () => invoke<CompanyEntry[]>("companies"),
  companySuggestions: () => invoke<EntitySuggestion[]>("company_suggestions"),
  addCompany: (name: string, person = false, path: string | null = null) =>
    invoke<PassStats>("add_company", { name, person, path }),
  removeCompany: (name: string) => invoke<null>("remove_company", { name }),
  dismissCompany: (name: string) => invoke<null>("dismiss_company", { name }),
  gatherCompany: (name: string) => invoke<PassStats>("gather_company", { name }),
  entityDetails: (name: string) => invoke<unknown>("entity_details", { name }),
  setCompanyAliases: (name: string, aliases: string[]) =>
    invoke<string[]>("set_company_aliases", { name, aliases }),
  lifeAdmin: () => invoke<LifeAdmin>("life_admin"),
  datedDocuments: () => invoke<Deadline[]>("dated_documents"),
  weekSummary: () => invoke<WeekSummary>("week_summary"),
  locateDate: (id: number) => invoke<string | null>("locate_date", { id }),
  dismissDate: (id: number) => invoke<null>("dismiss_date", { id }),
  restoreDate: (id: number) => invoke<null>("restore_date", { id }),
  relinkDate: (id: number, path: string) => invoke<null>("relink_date", { id, path }),
  archiveInfo: () => invoke<ArchiveInfo>("archive_info"),
  trashArchive: () => invoke<null>("trash_archive"),
  openTrash: () => invoke<null>("open_trash"),
  notificationPermission: () => invoke<PermissionState>("notification_permission"),
  enableNotifications: () => invoke<PermissionState>("enable_notifications"),
  testNotification: () => invoke<null>("test_notification"),
  setFinderMenu: (on: boolean) => invoke<unknown>("set_finder_menu", { on }),
  checkUpdate: () => invoke<UpdateNotice | null>("check_update"),
  installUpdate: () => invoke<null>("install_update"),
  sendReport: (report: ReportInput) => invoke<null>("send_report", { report }),
  appInfo: () => invoke<AppInfo>("app_info"),
  legalStatus: () => invoke<LegalStatus>("legal_status"),
  takeCrash: () => invoke<string | null>("take_crash"),
  acceptTerms: (shareUsage: boolean) => invoke<null>("accept_terms", { shareUsage }),
  quitApp: () => invoke<null>("quit_app"),
  panelHide: () => invoke<null>("panel_hide"),
  panelResize: (height: number) => invoke<null>("panel_resize", { height }),
  panelOpenMain: (view: string | null) => invoke<null>("panel_open_main", { view }),
};
