// What the page needs of the desktop shell beyond the core's commands: the
// user's home folder and the native file choosers. The desktop window asks the
// shell ("home_dir", "pick_folder", "pick_file"); a page in a browser, or a
// shell without the chooser, asks for a typed path inside the page instead.
import { errorText, inDesktopWindow, invoke, isMissingCommand } from "./invoke";

export interface PickOptions {
  title?: string;
  // Where the chooser opens.
  start?: string;
  // Only a folder or file that exists now will do (a native chooser offers
  // nothing else; a typed path is checked before it is taken).
  existing?: boolean;
  // A file chooser shows only files with one of these endings ("ics").
  extensions?: string[];
}

// Shows the page's own "type a path" dialog; resolves with the path or null.
export type PathPrompt = (request: {
  folder: boolean;
  title?: string;
  start?: string;
  existing?: boolean;
  extensions?: string[];
}) => Promise<string | null>;

let typedPath: PathPrompt = async () => null;

export function setPathPrompt(prompt: PathPrompt) {
  typedPath = prompt;
}

async function choose(command: "pick_folder" | "pick_file", options: PickOptions): Promise<string | null> {
  const folder = command === "pick_folder";
  if (inDesktopWindow()) {
    try {
      const picked = await invoke<string | null>(command, {
        title: options.title ?? null,
        start: options.start ?? null,
        extensions: options.extensions ?? null,
      });
      return picked && picked.length > 0 ? picked : null;
    } catch (error) {
      if (!isMissingCommand(error, command)) throw error;
    }
  }
  const typed = await typedPath({
    folder,
    title: options.title,
    start: options.start,
    existing: options.existing,
    extensions: options.extensions,
  });
  // The dialog hands over the path as checked, blanks that end a name kept.
  return typed && typed.trim() ? typed : null;
}

export function pickFolder(options: PickOptions = {}): Promise<string | null> {
  return choose("pick_folder", options);
}

export function pickFile(options: PickOptions = {}): Promise<string | null> {
  return choose("pick_file", options);
}

// What a typed path names: the path as the shell reads it (white space
// around the text left out, but for blanks that end the name of a folder or
// file there), or why it names no existing folder (or file), in one sentence.
// A shell that cannot check takes the path trimmed.
export type TypedPathCheck = { path: string; problem: null } | { path: null; problem: string };

export async function checkTypedPath(typed: string, folder: boolean): Promise<TypedPathCheck> {
  const command = folder ? "check_folder" : "check_file";
  try {
    const taken = await invoke<string | null>(command, { path: typed });
    return { path: typeof taken === "string" && taken !== "" ? taken : typed.trim(), problem: null };
  } catch (error) {
    return isMissingCommand(error, command)
      ? { path: typed.trim(), problem: null }
      : { path: null, problem: errorText(error) };
  }
}

// The user's home folder without a trailing separator, or "" when the shell
// cannot say (paths are then shown as they are).
export async function loadHomeFolder(): Promise<string> {
  try {
    const home = await invoke<string>("home_dir");
    return typeof home === "string" ? home.replace(/[\\/]+$/, "") : "";
  } catch {
    return "";
  }
}
