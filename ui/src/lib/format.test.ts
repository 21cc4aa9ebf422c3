import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  baseName,
  confidenceBand,
  count,
  crumbs,
  destinationLabel,
  expandTilde,
  formatSize,
  parentPath,
  relativeTime,
  setHomeFolder,
  shortPath,
  tildeForm,
  titleCase,
} from "./format";

describe("path formatters", () => {
  beforeEach(() => setHomeFolder("/home/ann/"));
  afterEach(() => setHomeFolder(""));

  it.each([
    // name, function, input, expected
    ["tilde under home", tildeForm, "/home/ann/Documents/a.pdf", "~/Documents/a.pdf"],
    ["tilde of home itself", tildeForm, "/home/ann", "~"],
    ["tilde of a neighbour's home", tildeForm, "/home/ann2/x.pdf", "/home/ann2/x.pdf"],
    ["tilde outside home", tildeForm, "/mnt/usb/a.pdf", "/mnt/usb/a.pdf"],
    ["crumbs under home", crumbs, "/home/ann/Documents/Invoices", "Documents › Invoices"],
    ["crumbs of home", crumbs, "/home/ann", "Home"],
    ["crumbs outside home", crumbs, "/srv/data", "/srv/data"],
    ["name of a file", baseName, "/home/ann/a.pdf", "a.pdf"],
    ["name with trailing separator", baseName, "/home/ann/Folder/", "Folder"],
    ["name of a Windows path", baseName, "C:\\Users\\ann\\b.txt", "b.txt"],
    ["name of nothing", baseName, "", ""],
    ["parent of a file", parentPath, "/home/ann/a.pdf", "/home/ann"],
    ["parent of a top entry", parentPath, "/a.pdf", "/"],
    ["parent of a bare name", parentPath, "a.pdf", "/"],
    ["parent keeps backslashes", parentPath, "C:\\Users\\ann\\b.txt", "C:\\Users\\ann"],
    ["short path kept", shortPath, "/home/ann/a/b/c.pdf", "~/a/b/c.pdf"],
    ["short path cut", shortPath, "/home/ann/a/b/c/d.pdf", "…/b/c/d.pdf"],
    ["label drops Documents", destinationLabel, "/home/ann/Documents/Invoices/Amazon", "Invoices/Amazon"],
    ["label drops Videos", destinationLabel, "/home/ann/Videos/Trips", "Trips"],
    ["label keeps other roots", destinationLabel, "/home/ann/Work/Acme", "~/Work/Acme"],
    ["label keeps a bare root", destinationLabel, "/home/ann/Documents", "~/Documents"],
    ["expand tilde path", expandTilde, "~/Work", "/home/ann/Work"],
    ["expand tilde alone", expandTilde, "~", "/home/ann"],
    ["expand leaves ~user", expandTilde, "~bob/x", "~bob/x"],
  ])("%s", (_name, fn, input, expected) => {
    expect((fn as (p: string) => string)(input)).toBe(expected);
  });

  it("writes Windows destination labels too", () => {
    setHomeFolder("C:\\Users\\ann");
    expect(destinationLabel("C:\\Users\\ann\\Documents\\Invoices\\Amazon")).toBe("Invoices\\Amazon");
  });

  it("shows paths unchanged while the home folder is unknown", () => {
    setHomeFolder("");
    expect(tildeForm("/home/ann/a.pdf")).toBe("/home/ann/a.pdf");
    expect(crumbs("/home/ann/a")).toBe("/home/ann/a");
  });
});

describe("sizes, counts, confidences", () => {
  it.each([
    ["zero", 0, "0 B"],
    ["just under a kilobyte", 1023, "1023 B"],
    ["one kilobyte", 1024, "1.0 KB"],
    ["ten kilobytes", 10240, "10 KB"],
    ["one and a half megabytes", 1.5 * 1024 ** 2, "1.5 MB"],
    ["twelve megabytes", 12 * 1024 ** 2, "12 MB"],
    ["five terabytes", 5 * 1024 ** 4, "5.0 TB"],
    ["no unit past TB", 2048 * 1024 ** 4, "2048 TB"],
  ])("size: %s", (_name, bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });

  it.each([
    ["one", 1, "file", undefined, "1 file"],
    ["none", 0, "file", undefined, "0 files"],
    ["many with grouping", 1234, "file", undefined, `${(1234).toLocaleString()} files`],
    ["own plural", 2, "copy", "copies", "2 copies"],
  ])("count: %s", (_name, n, singular, plural, expected) => {
    expect(count(n, singular, plural)).toBe(expected);
  });

  it.each([
    [100, "high"],
    [95, "high"],
    [94, "good"],
    [75, "good"],
    [74, "ask"],
    [50, "ask"],
    [49, "low"],
    [40, "low"],
  ])("confidence %i is %s", (value, band) => {
    expect(confidenceBand(value)).toBe(band);
  });

  it("title-cases every word", () => {
    expect(titleCase("amazon web services")).toBe("Amazon Web Services");
    expect(titleCase("")).toBe("");
  });
});

describe("relative time", () => {
  const now = 1_800_000_000;
  it.each([
    ["never for none", null, "never"],
    ["never for zero", 0, "never"],
    ["44 s ago", now - 44, "just now"],
    ["45 s ago", now - 45, "1 min ago"],
    ["in the future", now + 500, "just now"],
    ["59 min", now - 59 * 60, "59 min ago"],
    ["3 hours", now - 3 * 3600, "3 h ago"],
    ["2 days", now - 2 * 86400, "2 d ago"],
  ])("%s", (_name, at, expected) => {
    expect(relativeTime(at as number | null, now)).toBe(expected);
  });

  it("gives the date after a week", () => {
    const text = relativeTime(now - 8 * 86400, now);
    expect(text).not.toMatch(/ago|just now/);
    expect(text).toMatch(/\d{4}/);
  });
});
