// The dashboard in Chromium against a scripted server: crawl cards, trap
// answers, runs, the pages table, details, issues and audit, and the
// guarantees on crawled text.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch, screenshot } from "../lib/browser.mjs";
import { startMock } from "../lib/mock_server.mjs";
import { XSS_TITLE, makePages } from "../lib/runs.mjs";

let mock;
let b;

before(async () => {
  mock = await startMock({ crawlPages: 14, trapAt: 5, pageDelayMs: 120 });
  b = await launch();
});

after(async () => {
  await b.close();
  await mock.close();
});

// A new page on a server without crawls; `setup` runs before the page loads.
async function fresh(setup) {
  mock.resetCrawls();
  if (setup) setup();
  await b.page.goto(`${mock.url}/`);
  await b.page.locator("#app .rail").waitFor();
}

test("the form sends every start field, shows refusals and remembers its defaults", async () => {
  mock.state.config.rate = 1.5;
  mock.state.config.exclude = ["/panier"];
  await fresh();
  const page = b.page;
  await page.click("#new-crawl");
  assert.equal(await page.inputValue('input[name="rate"]'), "1.5");
  assert.equal(await page.inputValue('textarea[name="exclude"]'), "/panier");

  // A refusal of the server is shown as it came.
  await page.fill('input[name="rate"]', "0");
  await page.click("button[type=submit]");
  await page.getByRole("alert").filter({ hasText: "rate hors plage (0.1 à 100)" }).waitFor();

  await page.fill('input[name="rate"]', "4");
  await page.fill('input[name="url"]', "site.test");
  await page.click("summary");
  await page.selectOption('select[name="ua_select"]', "custom");
  await page.fill('input[name="ua_custom"]', "MonRobot/1.0");
  await page.fill('textarea[name="include"]', "/blog\n\n /docs ");
  await page.getByRole("button", { name: "Ajouter une règle" }).click();
  await page.fill('input[name="rule_name"]', "prix");
  await page.fill('input[name="rule_selector"]', ".price");
  await page.selectOption('select[name="rule_type"]', "xpath");
  await page.check('input[name="image_weights"]');
  await page.click("button[type=submit]");
  await page.locator(".crawl-card").first().waitFor();

  const start = mock.state.requests.filter(([m, t]) => m === "POST" && t === "/api/start").pop();
  const body = JSON.parse(start[2]);
  assert.deepEqual(
    { ...body },
    {
      url: "site.test",
      rate: 4,
      workers: 5,
      render: false,
      seed_sitemap: true,
      user_agent: "MonRobot/1.0",
      image_weights: true,
      max_pages: 0,
      max_depth: -1,
      include: ["/blog", "/docs"],
      exclude: ["/panier"],
      check_external: false,
      extract_rules: [{ name: "prix", selector: ".price", type: "xpath", attr: "text" }],
    },
  );
  // The defaults were saved after the start was accepted.
  await page.waitForFunction(() => true);
  await waitFor(() => mock.state.config.rate === 4 && mock.state.config.ua_select === "custom");
  assert.equal(mock.state.config.ua_custom, "MonRobot/1.0");
  assert.deepEqual(mock.state.config.include, ["/blog", "/docs"]);
});

// The project's entry in the rail, opened.
async function project(name) {
  const entry = b.page.locator(".project", { hasText: name });
  const head = entry.locator(".project-head");
  await head.waitFor();
  if ((await head.getAttribute("aria-expanded")) === "false") await head.click();
  return entry;
}

async function waitFor(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 50));
  }
}

test("a crawl is followed live, its trap answered, and its run opened at the end", async () => {
  await fresh();
  const page = b.page;
  await page.click("#new-crawl");
  await page.fill('input[name="url"]', "https://boutique.test/");
  await page.click("button[type=submit]");
  const card = page.locator('.crawl-card[aria-label="boutique.test"]');
  await card.waitFor();

  // The count rises while pages arrive, then the trap dialog asks.
  await card.locator(".crawl-count", { hasText: /^[1-9]/ }).waitFor();
  await screenshot(page, "crawl-running");
  const dialog = page.getByRole("dialog", { name: /Piège à crawl détecté/ });
  await dialog.waitFor();
  assert.equal(await dialog.locator(".trap-pattern").inputValue(), "jour=");
  await screenshot(page, "crawl-trap");
  assert.match(await card.locator(".badge").textContent(), /en pause/);
  await dialog.getByRole("button", { name: "Exclure et reprendre" }).click();
  await dialog.waitFor({ state: "detached" });
  const rule = mock.state.requests.filter(([m, t]) => t === "/api/apply-rule").pop();
  assert.deepEqual(JSON.parse(rule[2]), { patterns: ["jour="], resume: true, crawl_id: rule && JSON.parse(rule[2]).crawl_id });

  await card.getByRole("button", { name: "Ouvrir le run" }).waitFor({ timeout: 15000 });
  assert.match(await card.locator(".crawl-summary").textContent(), /14 pages/);
  await card.getByRole("button", { name: "Ouvrir le run" }).click();
  // A run opens on its overview; the pages are one tab away.
  await page.getByRole("tab", { name: "Vue d'ensemble", selected: true }).waitFor();
  await page.getByRole("tab", { name: "Pages" }).click();
  await page.locator(".counter", { hasText: /^14 \/ 14 pages/ }).waitFor();
});

test("pause, resume and the ignore answer of a trap", async () => {
  await fresh();
  const page = b.page;
  const reply = await page.evaluate(() =>
    fetch("/api/start", { method: "POST", body: JSON.stringify({ url: "https://lent.test/" }) }).then((r) => r.json()),
  );
  const card = page.locator(`.crawl-card[data-crawl="${reply.crawl_id}"]`);
  // A crawl started elsewhere (another window) appears through the stream.
  const dialog = page.getByRole("dialog", { name: /Piège à crawl détecté/ });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Ignorer et reprendre" }).click();
  await card.locator(".badge", { hasText: "en cours" }).waitFor();
  const resume = mock.state.requests.filter(([m, t]) => t === "/api/resume").pop();
  assert.equal(JSON.parse(resume[2]).crawl_id, reply.crawl_id);
  await card.getByRole("button", { name: "Ouvrir le run" }).waitFor({ timeout: 15000 });
  await card.getByRole("button", { name: "Fermer" }).click();
  await card.waitFor({ state: "detached" });
});

test("the pages table filters by issue, sorts, opens a page's detail and never runs crawled markup", async () => {
  mock.addRun("exemple.test", "20250301_101010", makePages(2000));
  await fresh();
  const page = b.page;
  await page.getByRole("button", { name: /Ouvrir exemple\.test/ }).first().click();
  await page.getByRole("tab", { name: "Pages" }).click();
  await page.locator(".counter", { hasText: "2 000 / 2 000 pages" }).waitFor();

  await screenshot(page, "pages-table");
  // Only the rows in view are in the DOM.
  const rendered = await page.locator(".vt-body .vt-row:not([hidden])").count();
  assert.ok(rendered > 10 && rendered < 80, `rows in the DOM: ${rendered}`);

  // The markup title is shown as text and creates no element.
  await page.fill(".search", "img src");
  await page.locator(".counter", { hasText: /^1 \/ 2\s000 pages/ }).waitFor();
  const cell = page.locator(".vt-body .vt-row:not([hidden]) .vt-td").nth(3);
  assert.equal(await cell.textContent(), XSS_TITLE);
  assert.equal(await page.locator(".vt-body img").count(), 0);
  await page.locator(".vt-body .vt-row:not([hidden])").first().click();
  const detail = page.getByRole("dialog", { name: "Détail de la page" });
  await detail.locator("dd", { hasText: XSS_TITLE }).first().waitFor();
  assert.equal(await detail.locator("img").count(), 0);
  await screenshot(page, "page-detail");
  assert.match(await detail.textContent(), /Liens internes \(\d+\)/);
  await page.keyboard.press("Escape");
  await detail.waitFor({ state: "hidden" });

  // Issues tab: grouped by severity; choosing one filters the table.
  await page.getByRole("tab", { name: "Problèmes" }).click();
  await page.locator(".issue-group.sev-high h3", { hasText: "Critique" }).waitFor();
  await screenshot(page, "issues");
  const item = page.locator(".issue-item", { hasText: "Erreur client (4xx)" });
  const count = Number((await item.locator(".issue-count").textContent()).replace(/\D/g, ""));
  assert.ok(count > 0);
  await item.click();
  // Coming from the issues, the other filters are cleared.
  await page.locator(".counter", { hasText: new RegExp(`^${count} / 2\\s000 pages`) }).waitFor();
  assert.equal(await page.inputValue(".search"), "");
  await page.click("text=Réinitialiser les filtres");
  await page.selectOption(".issue-filter", "Erreur client (4xx)");
  await page.locator(".counter", { hasText: new RegExp(`^${count} / 2\\s000 pages`) }).waitFor();
  const statuses = await page.locator(".vt-body .vt-row:not([hidden]) .vt-td:nth-child(2)").allTextContents();
  assert.ok(statuses.length && statuses.every((s) => s === "404"), statuses.join(","));

  // Sorting by words, both ways, keyboard included.
  await page.click("text=Réinitialiser les filtres");
  await page.getByRole("button", { name: "Mots" }).click();
  const words = async () =>
    (await page.locator(".vt-body .vt-row:not([hidden]) .vt-td:nth-child(5)").allTextContents()).map((s) => Number(s.replace(/\D/g, "")));
  const up = await words();
  assert.deepEqual(up.slice(0, 5), [...up.slice(0, 5)].sort((x, y) => x - y));
  await page.getByRole("button", { name: "Mots" }).press("Enter");
  const down = await words();
  assert.ok(down[0] >= down[1] && down[0] >= up[up.length - 1]);
  assert.equal(await page.locator('[role="columnheader"][aria-sort="descending"]').count(), 1);
  await page.locator(".vt-body").focus();
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await detail.waitFor();
  await page.keyboard.press("Escape");

  // Audit: statuses and an expandable sample whose markup stays text.
  await page.getByRole("tab", { name: "Audit" }).click();
  await page.locator(".check-item", { hasText: "sitemap.xml" }).locator(".status", { hasText: "Attention" }).waitFor();
  await page.locator(".sample summary").first().click();
  await page.locator(".sample li", { hasText: XSS_TITLE }).waitFor();
  await screenshot(page, "audit");
  assert.equal(await page.locator(".audit-tab img").count(), 0);

  assert.deepEqual(b.dialogs, [], "no script dialog ever opened");
  assert.deepEqual(b.problems, []);
});

test("deleting a run asks first and shows the locked-file message", async () => {
  mock.addRun("supprime.test", "20250302_080000", makePages(5, "supprime.test"));
  mock.addRun("verrou.test", "20250302_090000", makePages(5, "verrou.test"));
  mock.state.runs.get("verrou.test|20250302_090000").locked = true;
  await fresh();
  const page = b.page;
  await project("supprime.test");
  await project("verrou.test");
  const del = page.locator(".project", { hasText: "supprime.test" }).getByRole("button", { name: /Supprimer ce run/ });
  await del.click();
  const confirm = page.getByRole("dialog", { name: "Supprimer le run ?" });
  await confirm.getByRole("button", { name: "Annuler" }).click();
  assert.ok(mock.state.runs.has("supprime.test|20250302_080000"));
  await del.click();
  await confirm.getByRole("button", { name: "Supprimer" }).click();
  await page.locator(".project", { hasText: "supprime.test" }).waitFor({ state: "detached" });

  await page.locator(".project", { hasText: "verrou.test" }).getByRole("button", { name: /Supprimer ce run/ }).click();
  await confirm.getByRole("button", { name: "Supprimer" }).click();
  await page.locator(".toast.error", { hasText: "Fichier verrouillé" }).waitFor();
});

test("pause and resume from a crawl's card", async () => {
  await fresh(() => mock.addIdleCrawl("c50", "pause.test"));
  const card = b.page.locator('.crawl-card[data-crawl="c50"]');
  await card.getByRole("button", { name: "Pause" }).click();
  await card.locator(".badge", { hasText: "en pause" }).waitFor();
  assert.equal(mock.state.crawls.get("c50").status, "paused");
  await card.getByRole("button", { name: "Reprendre" }).click();
  await card.locator(".badge", { hasText: "en cours" }).waitFor();
  assert.equal(mock.state.crawls.get("c50").status, "running");
});

test("an interrupted run is resumed from the list", async () => {
  mock.addRun("reprise.test", "20250303_070000", makePages(4, "reprise.test"), { stopped: true });
  await fresh();
  const page = b.page;
  const entry = await project("reprise.test");
  await entry.locator(".badge", { hasText: "incomplet" }).waitFor();
  await entry.getByRole("button", { name: /Reprendre ce crawl interrompu/ }).click();
  await page.locator('.crawl-card[aria-label="reprise.test"] .badge', { hasText: "en cours" }).waitFor();
  const call = mock.state.requests.filter(([m, t]) => t === "/api/resume-run").pop();
  assert.deepEqual(JSON.parse(call[2]), { project: "reprise.test", run_id: "20250303_070000" });
});

test("the event stream comes back by itself after a network blip", async () => {
  await fresh();
  mock.addIdleCrawl("c99", "neuf.test");
  const page = b.page;
  await waitFor(() => mock.streamCount() > 0);
  mock.dropStreams();
  await waitFor(() => mock.streamCount() > 0, 20000);
  // Events sent after the reconnection reach the page.
  mock.broadcast("page", { url: "https://neuf.test/", crawl_id: "c99" });
  await page.locator('.crawl-card[data-crawl="c99"] .crawl-count', { hasText: /^1 page$/ }).waitFor();
});
