// People & companies against the real executable: a company named in three
// kinds of documents is suggested with why, made into a folder that its files
// are gathered into on disk, opened on its own page; a person's name that
// keeps coming up is ignored and stays gone.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdir } from "node:fs/promises";
import path from "node:path";
import {
  nav,
  onboardThroughCore,
  openBrowser,
  recordFileCalls,
  screenshots,
  toastWith,
  waitFor,
  withApp,
} from "./harness.mjs";

const FILES = {
  "Downloads/zentrix_brief.md": "# Project brief\nPrepared for Zentrix Labs\n",
  "Downloads/quote.html": "<html><body><h1>Zentrix Labs</h1><p>Quote for the new website.</p></body></html>",
  "Downloads/kickoff-notes.txt": "Kickoff call with Zentrix Labs about the website timeline.\n",
  "Downloads/resume_priya_menon.txt": "Curriculum vitae\nName: Priya Menon\nSkills: design\n",
  "Downloads/payslip_priya_menon.txt": "Payslip\nEmployee Name: Priya Menon\nNet pay 2,250\n",
};
const ZENTRIX_FILES = ["zentrix_brief.md", "quote.html", "kickoff-notes.txt"];

// Every file under `folder`, by name, at any depth.
async function namesUnder(folder) {
  try {
    const entries = await readdir(folder, { recursive: true, withFileTypes: true });
    return entries.filter((e) => e.isFile()).map((e) => e.name);
  } catch {
    return [];
  }
}



describe("people and companies", { concurrency: 2 }, () => {
  test("a suggested company is made into a folder, gathered and opened; an ignored name goes", async (t) => {
    const needs = [
      "get_status",
      "scan",
      "companies",
      "company_suggestions",
      "add_company",
      "dismiss_company",
      "entity_details",
      "set_company_aliases",
    ];
    await withApp(t, { needs: [...needs, "get_settings", "save_settings"], files: FILES }, async (app) => {
      // The watcher would adopt Zentrix by itself once onboarding is done;
      // this flow makes its folder by hand.
      const settings = await app.invoke("get_settings");
      await app.invoke("save_settings", { settings: { ...settings, autoInstitutions: false } });
      await onboardThroughCore(app, "review");
      // Records the files and their texts; in review mode nothing moves yet.
      await app.invoke("scan", { apply: true });

      const { page, problems } = await openBrowser(app);
      await nav(page, "People & companies");
      await page.getByRole("heading", { name: "People & companies", exact: true }).waitFor();
      await page.getByText("No companies or people yet").waitFor();

      // The suggestions, each with what it was found in and why.
      const suggestions = page.getByTestId("people-suggestion");
      const zentrix = suggestions.filter({ hasText: "Zentrix" });
      await zentrix.waitFor();
      assert.match(await zentrix.textContent(), /3 files · /);
      for (const name of ZENTRIX_FILES) assert.match(await zentrix.textContent(), new RegExp(name.replace(".", "\\.")));
      assert.match(await zentrix.getByTestId("people-evidence").textContent(), /^Suggested because (its registered name appears in your documents|it appears in 3 files of different kinds)\./);
      const priya = suggestions.filter({ hasText: "Priya Menon" });
      await priya.waitFor();
      await screenshots(page, "people-suggestions");

      // Ignoring a name: gone from the page and from the core's answer.
      await priya.getByRole("button", { name: "Ignore this name" }).click();
      await waitFor(async () => (await priya.count()) === 0, "Priya Menon to be gone");
      const left = await app.invoke("company_suggestions");
      assert.ok(!left.some((s) => s.name === "Priya Menon"), JSON.stringify(left));

      // Making a folder gathers the files into it.
      await zentrix.getByRole("button", { name: "Make folder" }).click();
      // Under the name its documents write whole.
      await toastWith(app, "Made a folder for Zentrix Labs and moved 3 files into it.");
      const card = page.getByRole("region", { name: "Companies & organizations" }).getByTestId("people-entry");
      await card.filter({ hasText: "Zentrix" }).waitFor();
      await waitFor(async () => (await zentrix.count()) === 0, "the accepted suggestion to leave the list");
      const [entry] = (await app.invoke("companies")).filter((c) => c.name === "Zentrix Labs");
      assert.ok(entry, "Zentrix Labs among the companies");
      assert.equal(entry.source, "user");
      assert.match(await card.textContent(), /Added by you/);
      await waitFor(async () => {
        const names = await namesUnder(entry.path);
        return ZENTRIX_FILES.every((n) => names.includes(n));
      }, `the three files under ${entry.path}`);
      for (const name of ZENTRIX_FILES) {
        assert.ok(!(await namesUnder(path.join(app.home, "Downloads"))).includes(name), `${name} left Downloads`);
      }
      await screenshots(page, "people-list");

      // Its own page: the files, the folder and aliases.
      await card.filter({ hasText: "Zentrix" }).click();
      const detail = page.getByTestId("people-detail");
      await detail.getByRole("heading", { name: "Zentrix Labs", exact: true }).waitFor();
      assert.match(await page.getByTestId("people-detail-total").textContent(), /^3 files · \d+ B$/);
      await detail.getByRole("button", { name: "Show in Files" }).waitFor();
      const files = page.getByRole("list", { name: "Latest files" }).getByTestId("people-file");
      await waitFor(async () => (await files.count()) === 3, "three latest files");

      const aliasField = page.getByRole("textbox", { name: "Add an alias" });
      // It has one already: the file name's short form came with the suggestion.
      assert.equal(await aliasField.getAttribute("placeholder"), "Add another…");
      await aliasField.fill("ZL, Zen Labs,");
      await aliasField.press("Enter");
      const aliases = page.getByTestId("people-alias");
      await waitFor(async () => (await aliases.count()) === 3, "three aliases");
      assert.deepEqual(await aliases.allTextContents(), ["Zentrix", "ZL", "Zen Labs"]);
      assert.equal(await aliasField.inputValue(), "");
      const stored = await app.invoke("entity_details", { name: "Zentrix Labs" });
      assert.equal(stored.aliases.length, 3, JSON.stringify(stored.aliases));
      await page.getByRole("button", { name: "Remove “ZL”" }).click();
      await waitFor(async () => (await aliases.count()) === 2, "two aliases after removing ZL");
      await screenshots(page, "people-detail");

      // Back to the list, which still holds it.
      await page.locator(".people").getByRole("button", { name: "People & companies", exact: true }).click();
      await card.filter({ hasText: "Zentrix" }).waitFor();
      assert.doesNotMatch(await page.locator("body").textContent(), /Finder|File Explorer|this Mac/);
      assert.deepEqual(problems, []);
    });
  });

  test("a person without a folder yet, an own business answered, files opened, an entry removed", async (t) => {
    const needs = ["get_status", "companies", "add_company", "entity_details", "gather_company", "set_business", "remove_company"];
    const files = { "Documents/Clients/Corvanta/proposal.txt": "Proposal for Corvanta\n" };
    await withApp(t, { needs, files }, async (app) => {
      await onboardThroughCore(app, "review");
      const { page, problems } = await openBrowser(app);
      const calls = await recordFileCalls(page);
      await nav(page, "People & companies");
      const name = page.getByRole("textbox", { name: "Name" });

      // A person: the placeholder and the note change with the choice.
      await page.getByRole("group", { name: "Company or person" }).getByRole("button", { name: "Person" }).click();
      assert.match(await name.getAttribute("placeholder"), /^Their full name, e\.g\. /);
      await page.getByText("Their folder goes in Documents › People. Your own name never gets a folder.").waitFor();
      await name.fill("  Maya Lindqvist ");
      await name.press("Enter");
      await page.getByText("From now on, files about Maya Lindqvist go into their own folder.").waitFor();
      assert.equal(await name.inputValue(), "");
      const people = page.getByRole("region", { name: "People" }).getByTestId("people-entry");
      await people.filter({ hasText: "Maya Lindqvist" }).waitFor();
      assert.match(await people.textContent(), /Folder is made when the first file arrives/);
      await people.filter({ hasText: "Maya Lindqvist" }).click();
      await page.getByText("No folder yet — it's made when the first file arrives").waitFor();
      await page.getByText("Nothing here yet. Files about Maya Lindqvist will collect here automatically.").waitFor();
      assert.equal(await page.getByRole("button", { name: "Show in Files" }).count(), 0);
      assert.equal(await page.getByRole("region", { name: "Your own business" }).count(), 0);
      await page.getByRole("button", { name: "Gather files" }).click();
      await toastWith(app, "Everything about them is already here.");
      await page.locator(".people").getByRole("button", { name: "People & companies", exact: true }).click();

      // A company by its folder under Clients: answered as the user's own business.
      await page.getByRole("group", { name: "Company or person" }).getByRole("button", { name: "Company" }).click();
      await name.fill("Corvanta");
      await page.getByRole("button", { name: "Add", exact: true }).click();
      const companies = page.getByRole("region", { name: "Companies & organizations" }).getByTestId("people-entry");
      await companies.filter({ hasText: "Corvanta" }).click();
      const business = page.getByRole("region", { name: "Your own business" });
      await business.getByText("Vantoli treats Corvanta as another party, not as a business of yours.").waitFor();
      await business.getByRole("button", { name: "Mine", exact: true }).click();
      await business.getByText(/Vantoli treats Corvanta as your own business/).waitFor();
      const corvanta = (await app.invoke("companies")).find((c) => c.name === "Corvanta");
      assert.deepEqual([corvanta.business, corvanta.businessSet], [true, true]);
      await business.getByRole("button", { name: "Let Vantoli decide" }).click();
      await business.getByText(/as another party/).waitFor();
      assert.equal((await app.invoke("companies")).find((c) => c.name === "Corvanta").businessSet, null);

      // Its files: open and show go to the core with the file's path.
      const row = page.getByRole("list", { name: "Latest files" }).getByTestId("people-file").filter({ hasText: "proposal.txt" });
      await row.getByRole("button", { name: "Open" }).click();
      await row.getByRole("button", { name: "Show in Files" }).click();
      await waitFor(() => calls.length === 2, "open and show calls");
      const proposal = path.join(corvanta.path, "proposal.txt");
      assert.deepEqual(calls.map((c) => [c.name, c.args.path]), [
        ["open_file", proposal],
        ["reveal", proposal],
      ]);

      // Removing the person: gone from the list; a folder of the user's own
      // (Corvanta, under Clients) stays listed, as the core keeps work folders.
      await page.locator(".people").getByRole("button", { name: "People & companies", exact: true }).click();
      await people.filter({ hasText: "Maya Lindqvist" }).click();
      await page.getByRole("button", { name: "Stop making a folder for Maya Lindqvist" }).click();
      await page.getByText("Vantoli won't make a folder for Maya Lindqvist any more. Their files stay where they are.").waitFor();
      await companies.filter({ hasText: "Corvanta" }).waitFor();
      // The list reloads after the toast: wait for the section to go.
      await page.getByRole("region", { name: "People" }).waitFor({ state: "detached" });
      assert.ok(!(await app.invoke("companies")).some((c) => c.name === "Maya Lindqvist"));
      assert.ok((await namesUnder(corvanta.path)).includes("proposal.txt"));
      assert.deepEqual(problems, []);
    });
  });
});
