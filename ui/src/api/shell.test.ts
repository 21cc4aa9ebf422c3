import { describe, expect, it, vi } from "vitest";

import { CommandError, invoke } from "./invoke";
import { checkTypedPath } from "./shell";

vi.mock("./invoke", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./invoke")>()),
  invoke: vi.fn(),
}));

// The typed chooser takes the path as the shell read it: a folder named with
// a blank at its end keeps it, anything else is trimmed.
describe("checkTypedPath", () => {
  it.each([
    ["a folder named with a blank at its end", "~/Old Scans ", "~/Old Scans ", "~/Old Scans "],
    ["blanks around a folder's path", " ~/Work \t", "~/Work", "~/Work"],
    ["a shell that answers nothing taken", " ~/Work ", null, "~/Work"],
  ])("%s", async (_name, typed, answered, taken) => {
    vi.mocked(invoke).mockResolvedValueOnce(answered);
    expect(await checkTypedPath(typed, true)).toEqual({ path: taken, problem: null });
    expect(invoke).toHaveBeenLastCalledWith("check_folder", { path: typed });
  });

  it("says why a path names nothing, and takes it trimmed where the shell can't check", async () => {
    vi.mocked(invoke).mockRejectedValueOnce(new CommandError("There's no folder at ~/Kept.", "refused", "check_folder"));
    expect(await checkTypedPath("~/Kept ", true)).toEqual({ path: null, problem: "There's no folder at ~/Kept." });
    vi.mocked(invoke).mockRejectedValueOnce(new CommandError("no such command", "not_found", "check_file"));
    expect(await checkTypedPath(" ~/a.ics ", false)).toEqual({ path: "~/a.ics", problem: null });
  });
});
