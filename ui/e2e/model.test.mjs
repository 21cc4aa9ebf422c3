// The on-device AI with a local model server of our own on loopback: its
// status in Preferences, the useAi switch, and a rule in the user's own words
// that the sentence grammar cannot read.
//   VANTOLI_BINARY=/path/to/vantoli node --test ui/e2e/model.test.mjs
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { onboardThroughCore, openBrowser, screenshots, waitFor, waitOnCore, withApp } from "./harness.mjs";

const FRAME = ["get_status", "legal_status", "accept_terms", "complete_onboarding"];

// Answers /api/tags with an embedding model and a small chat model, and every
// chat with `answer` as the message content. Node sends the bodies chunked.
async function startModelServer(answer) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (piece) => (body += piece));
    req.on("end", () => {
      requests.push({ path: req.url, body });
      res.setHeader("Content-Type", "application/json");
      if (req.url === "/api/tags") {
        res.end(JSON.stringify({ models: [{ name: "nomic-embed-text:latest" }, { name: "llama3.2:3b" }] }));
      } else {
        res.write(JSON.stringify({ model: "llama3.2:3b", message: { role: "assistant", content: JSON.stringify(answer) } }));
        res.end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, requests, address: `127.0.0.1:${server.address().port}` };
}

describe("on-device AI", () => {
  test("status, switch and a rule in the user's own words", async (t) => {
    const model = await startModelServer({
      keyword: "GreenHands",
      folder: "Documents/Gardening",
      reason: "Files from GreenHands go to Gardening",
    });
    t.after(() => model.server.close());
    const needs = [...FRAME, "get_settings", "save_settings", "ai_status", "add_rule", "rules"];
    const files = { "Documents/Gardening/plan.txt": "beds and borders" };
    await withApp(t, { needs, files, modelServer: model.address }, async (app) => {
      assert.deepEqual(await app.invoke("ai_status"), {
        available: true,
        reason: null,
        engine: "Ollama · llama3.2:3b",
      });
      await onboardThroughCore(app, "balanced");
      const { page, problems } = await openBrowser(app);
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      await page.keyboard.press("Control+,");
      const tabs = page.getByRole("tablist", { name: "Preference sections" });
      await tabs.getByRole("tab", { name: /Smart features/ }).click();
      await page.getByText("Ollama · llama3.2:3b", { exact: true }).waitFor();
      const aiSwitch = page.getByRole("switch", { name: "On-device AI" });
      assert.equal(await aiSwitch.getAttribute("aria-checked"), "true");
      await screenshots(page, "preferences-smart-model");

      // A sentence the grammar refuses is read by the model, which chose one of the user's folders.
      await tabs.getByRole("tab", { name: /Rules & limits/ }).click();
      await page.getByText(/The on-device AI understands free-form wording too\./).waitFor();
      const sentence = "Whatever comes from GreenHands belongs with the garden stuff";
      await page.getByRole("textbox", { name: "New rule" }).fill(sentence);
      await page.getByRole("textbox", { name: "New rule" }).press("Enter");
      await page.getByText("Got it — files mentioning “greenhands” go to ~/Documents/Gardening.").waitFor();
      const rules = await app.invoke("rules");
      assert.equal(rules.length, 1);
      assert.equal(rules[0].text, sentence);
      assert.equal(rules[0].dest, `${app.home}/Documents/Gardening`);
      const chat = model.requests.filter((r) => r.path === "/api/chat");
      assert.equal(chat.length, 1);
      assert.ok(JSON.parse(chat[0].body).messages[1].content.includes("- Documents/Gardening"));

      // Switched off, the model is not asked and the grammar's refusal is the answer.
      await tabs.getByRole("tab", { name: /Smart features/ }).click();
      // The switch shows on only once the tab has the model's status again;
      // a click before that would switch it on.
      await page.getByText("Ollama · llama3.2:3b", { exact: true }).waitFor();
      await waitFor(async () => (await aiSwitch.getAttribute("aria-checked")) === "true", "the switch shown on");
      await aiSwitch.click();
      await waitFor(async () => (await app.invoke("get_settings")).useAi === false, "useAi saved as false");
      assert.equal(await aiSwitch.getAttribute("aria-checked"), "false");
      await tabs.getByRole("tab", { name: /Rules & limits/ }).click();
      await page.getByText("Say where things go, in your own words. Rules come before everything else.", { exact: true }).waitFor();
      const refused = await app.invoke("add_rule", { text: "Anything from GreenHands, the garden pile" }).catch((e) => e.message);
      assert.match(String(refused), /Try a sentence like/);
      assert.equal(model.requests.filter((r) => r.path === "/api/chat").length, 1);
      assert.deepEqual(problems, []);
    });
  });

  // The watcher's first full pass leaves an invoice it cannot place; the
  // hints thread asks the model, which names one of the user's folders, and
  // the follow-up pass proposes the file there with the model's words.
  test("a file the planner leaves gets the hinted folder after the watcher's pass", async (t) => {
    const model = await startModelServer({ what: "Supplier invoice", folder: "Documents/Invoices", certainty: "high" });
    t.after(() => model.server.close());
    const needs = [...FRAME, "list_proposals"];
    const mail = "Downloads/greenhands-2291.eml";
    const files = {
      [mail]:
        "From: billing@greenhands.example\nTo: me@example.com\nSubject: Your garden work\n\n" +
        "Dear customer, thank you for choosing us for the spring maintenance of your garden.\n" +
        "Invoice number 2291. Amount due: 420.00 EUR, payable within thirty days.\n",
      "Documents/Invoices/paid.txt": "paid",
    };
    await withApp(t, { needs, files, modelServer: model.address }, async (app) => {
      await onboardThroughCore(app, "review");
      const src = `${app.home}/${mail}`;
      let hinted;
      await waitOnCore(
        app,
        async () => {
          const proposals = await app.invoke("list_proposals", { group: "organize" });
          hinted = proposals.find((p) => p.src === src);
          return hinted !== undefined;
        },
        "the hinted proposal",
      );
      assert.equal(hinted.destDir, `${app.home}/Documents/Invoices`);
      assert.equal(hinted.reasons[0], "On-device AI: this looks like a supplier invoice");
      const chat = model.requests.filter((r) => r.path === "/api/chat");
      assert.equal(chat.length, 1);
      assert.ok(JSON.parse(chat[0].body).messages[1].content.startsWith("File name: greenhands-2291.eml\n"));
    });
  });

  // Without a model server the switch shows off although useAi stays on, and
  // the rules say nothing of the model.
  test("without a model the switch shows off and the rules leave the model out", async (t) => {
    const needs = [...FRAME, "get_settings", "ai_status"];
    await withApp(t, { needs }, async (app) => {
      await onboardThroughCore(app, "balanced");
      const { page, problems } = await openBrowser(app);
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      await page.keyboard.press("Control+,");
      const tabs = page.getByRole("tablist", { name: "Preference sections" });
      await tabs.getByRole("tab", { name: /Smart features/ }).click();
      await page.getByText(/^No local model found. To use one, install Ollama/).waitFor();
      assert.equal((await app.invoke("get_settings")).useAi, true);
      const aiSwitch = page.getByRole("switch", { name: "On-device AI" });
      assert.equal(await aiSwitch.getAttribute("aria-checked"), "false");
      await tabs.getByRole("tab", { name: /Rules & limits/ }).click();
      await page.getByText("Say where things go, in your own words. Rules come before everything else.", { exact: true }).waitFor();
      assert.equal(await page.getByText(/free-form wording/).count(), 0);
      assert.deepEqual(problems, []);
    });
  });
});
