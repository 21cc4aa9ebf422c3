// A narrow window: every view at 480 px wide, from onboarding to the last
// Preferences tab, keeps within the window, shows each button's whole text
// and names every control.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  nav,
  openBrowser,
  shownAfterWork,
  SIDEBAR_VIEWS,
  tinyPng,
  waitFor,
  waitOnCore,
  withApp,
} from "./harness.mjs";

const NARROW = { width: 480, height: 760 };

const pdf = (words) => Buffer.from(`%PDF-1.4\n% ${words}\n%%EOF\n`);

// "DD/MM/YYYY" of the local day `days` from today.
function dayFromToday(days) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return `${String(d.getDate()).padStart(2, "0")}/${String(d.getMonth() + 1).padStart(2, "0")}/${d.getFullYear()}`;
}

// Long names without spaces, deep folders and a copy: rows whose paths and
// names are wider than the window.
const FILES = {
  "Downloads/Screenshot 2026-09-12 at 10.00.00.png": tinyPng(1),
  "Downloads/Quarterly_household_statement_for_the_joint_account_2026-03.pdf": pdf("statement"),
  "Downloads/Invoice_2026-04_from_a_supplier_with_a_very_long_name.pdf": pdf("invoice"),
  "Downloads/Invoice_2026-04_from_a_supplier_with_a_very_long_name (1).pdf": pdf("invoice"),
  "Desktop/projects-and-drafts-kept-for-later/notes_about_the_renovation_of_the_kitchen.txt": "tiles and paint\n",
  "Desktop/projects-and-drafts-kept-for-later/second_draft_of_the_letter.txt": "dear neighbour\n",
  "Desktop/unsorted/sunset-over-the-harbour-at-the-end-of-a-long-summer-day.png": tinyPng(2),
  // A bill for Bills & renewals.
  "Documents/Northgrid electricity bill for the flat upstairs.txt":
    `NORTHGRID POWER DISTRIBUTION LTD\nElectricity Bill\nConsumer No. 1234567\nPayment due date: ${dayFromToday(3)}\n` +
    "Total Amount Due: Rs. 1,200.00\n",
};

const NEEDS = [
  "get_status",
  "legal_status",
  "accept_terms",
  "suggested_folders",
  "scan",
  "list_proposals",
  "approve",
  "dated_documents",
  "demo_reset",
];

// What does not fit the window: the page scrolling sideways, an element
// reaching past the right edge (unless a box that clips it holds it), a box
// scrolling sideways, a button whose text is cut off, or a control without a
// name.
async function narrowFaults(page) {
  const layout = await page.evaluate(() => {
    const width = window.innerWidth;
    const faults = [];
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
    const what = (el) => {
      const cls = typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).join(".")}` : "";
      return `${el.tagName.toLowerCase()}${cls} “${(el.innerText ?? "").trim().slice(0, 40)}”`;
    };
    const clips = (el) => getComputedStyle(el).overflowX !== "visible";
    // The box an element must keep within: the nearest that clips or scrolls,
    // else the window. Content a box hides on purpose (overflow: hidden) is
    // judged by the button rule below.
    const bounds = (el) => {
      for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
        if (!clips(up)) continue;
        if (!["auto", "scroll"].includes(getComputedStyle(up).overflowX)) return null;
        const box = up.getBoundingClientRect();
        return box.left + up.clientLeft + up.clientWidth;
      }
      return width;
    };
    if (document.scrollingElement.scrollWidth > width)
      faults.push(`the page is ${document.scrollingElement.scrollWidth} px wide`);
    const over = new Set();
    for (const el of document.body.querySelectorAll("*")) {
      if (!shown(el) || getComputedStyle(el).position === "fixed") continue;
      const edge = bounds(el);
      const right = el.getBoundingClientRect().right;
      if (edge !== null && right > edge + 1) {
        over.add(el);
        // The outermost element that reaches too far names the fault.
        if (!over.has(el.parentElement)) faults.push(`${what(el)} reaches ${Math.round(right)} px, past ${Math.round(edge)} px`);
      }
      // A button's text, or a box inside it that clips, wider than its room.
      const button = el.closest("button, [role=button], [role=tab]");
      if ((el === button || (button && clips(el))) && el.scrollWidth > el.clientWidth + 1)
        faults.push(`${what(el)} is cut off (${el.scrollWidth} > ${el.clientWidth})`);
    }
    return faults;
  });
  // Every control by its role has a name (an unnamed one shows as its role alone).
  const tree = await page.locator("body").ariaSnapshot();
  const unnamed = tree
    .split("\n")
    .filter((line) =>
      /^\s*- (button|link|textbox|searchbox|checkbox|radio|switch|combobox|slider|spinbutton|tab|option|menuitem)( \[[^\]]*\])*(:.*)?$/.test(
        line,
      ),
    )
    .map((line) => `a ${line.trim().slice(2)} without a name`);
  return [...layout, ...unnamed];
}

// Waits until the page fits (views load in steps), failing with what still does not.
async function fits(page, where) {
  let last = [];
  try {
    await waitFor(async () => {
      last = await narrowFaults(page);
      return last.length === 0;
    }, where);
  } catch {
    assert.fail(`${where} at ${NARROW.width} px:\n  ${last.join("\n  ")}`);
  }
}

test("every view fits a window 480 px wide and names its controls", async (t) => {
  await withApp(t, { needs: NEEDS, files: FILES }, async (app) => {
    const { page, problems } = await openBrowser(app);
    await page.setViewportSize(NARROW);

    // Onboarding, step by step, ending without moving anything so that Review
    // holds every proposal.
    await page.getByRole("heading", { name: "Turn messy folders into organized files." }).waitFor();
    await fits(page, "onboarding's welcome");
    await page.getByRole("checkbox").first().check();
    await page.getByRole("button", { name: "Choose folders" }).click();
    await page.getByRole("heading", { name: "Which folders should Vantoli keep tidy?" }).waitFor();
    await fits(page, "onboarding's folders");
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "How much should Vantoli do on its own?" }).waitFor();
    await page.getByRole("radio", { name: /Review everything/ }).click();
    await fits(page, "onboarding's automation");
    await page.getByRole("button", { name: "Preview changes" }).click();
    await shownAfterWork(app, page.getByRole("heading", { name: "Here's what Vantoli would do" }));
    await fits(page, "onboarding's preview");
    await page.getByRole("button", { name: "Choose files" }).click();
    await fits(page, "onboarding's choice of files");
    await page.getByRole("button", { name: "Finish setup without moving files" }).click();

    const main = page.getByRole("navigation", { name: "Main" });
    await main.waitFor();
    // The icon rail names each view by its label; a count is its description.
    // The watcher's first pass may still change what waits: the count is
    // compared with the list as it stands each time, until the page catches up.
    const review = main.getByRole("button", { name: "Review", exact: true });
    const description = () =>
      review.evaluate((button) => document.getElementById(button.getAttribute("aria-describedby") ?? "")?.textContent ?? "");
    let counts = {};
    try {
      await waitFor(async () => {
        const pending = await app.invoke("list_proposals", { group: "organize" });
        counts = { listed: pending.length, shown: await description() };
        return counts.listed >= 3 && counts.shown === `${counts.listed} waiting`;
      }, "Review's count");
    } catch {
      assert.fail(`Review's count is "${counts.shown}" beside ${counts.listed} rows to show (at least 3)`);
    }

    // The watcher's first full pass starts the dated-documents pass.
    await waitOnCore(app, async () => (await app.invoke("dated_documents")).length > 0, "the bill's date");

    // Each view, and the parts of it that open within it.
    const within = {
      Review: async () => {
        await page.getByRole("button", { name: "Edit destination" }).first().click();
        await fits(page, "Review's destination editor");
        await page.getByRole("button", { name: "Before & after" }).click();
        await fits(page, "Review's before and after");
        await page.getByRole("button", { name: "List" }).click();
        const rows = page.getByTestId("proposal-row");
        const before = await rows.count();
        await page.getByRole("button", { name: "Move", exact: true }).first().click();
        await shownAfterWork(app, rows.nth(before - 1), "detached");
      },
      "Disk space": async () => {
        await page.getByRole("button", { name: "Scan my disk" }).click();
        await shownAfterWork(app, page.getByTestId("scan-summary"));
        await fits(page, "Disk space's report");
      },
      "Try the demo": async () => {
        await shownAfterWork(app, page.getByRole("heading", { name: /^\d+ suggestions for \d+ messy files$/ }));
        await fits(page, "the demo's suggestions");
      },
      "History & undo": async () => {
        await page.locator(".session-toggle").first().click();
        await page.getByTestId("activity-row").first().waitFor();
        await fits(page, "History's open session");
      },
    };
    for (const label of SIDEBAR_VIEWS) {
      await nav(page, label);
      await main.getByRole("button", { name: label, exact: true }).and(page.locator("[aria-current=page]")).waitFor();
      await page.locator(".main-area h1").first().waitFor();
      await fits(page, label);
      await within[label]?.();
    }
    // The report dialog.
    await main.getByRole("button", { name: "Feedback", exact: true }).click();
    await page.getByRole("dialog").waitFor();
    await fits(page, "the feedback dialog");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });

    // Preferences, tab by tab.
    await nav(page, "Preferences");
    const tabs = page.getByRole("tablist", { name: "Preference sections" }).getByRole("tab");
    for (let i = 0; i < (await tabs.count()); i++) {
      await tabs.nth(i).click();
      await fits(page, `Preferences, ${await tabs.nth(i).innerText()}`);
    }
    assert.deepEqual(problems, []);
  });
});
