// Which view the main window shows, and the ways views switch to one another.
import { createContext, useContext } from "react";

export type ViewId =
  | "home"
  | "review"
  | "cleanup"
  | "history"
  | "search"
  | "storage"
  | "bills"
  | "taxes"
  | "people"
  | "preferences"
  | "demo";

export interface Navigation {
  view: string;
  go: (view: string) => void;
  // Opens Find files with `query` as its text.
  find: (query: string) => void;
  // Opens Review showing only the suggestions for files from `folder`.
  review: (folder: string) => void;
}

export const NavigationContext = createContext<Navigation>({
  view: "home",
  go: () => {},
  find: () => {},
  review: () => {},
});

export function useNavigation(): Navigation {
  return useContext(NavigationContext);
}
