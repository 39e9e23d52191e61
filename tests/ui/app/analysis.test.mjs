// The analysis tabs of a run (links, clusters with the page graph, topical
// map, keywords) in Chromium, against the installed application and a run
// crawled from a local site about three subjects. Each screen is saved in
// French and in English.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { a11yProblems, tabStops } from "../lib/a11y.mjs";
import { startApp } from "../lib/app.mjs";
import { launch, screenshot } from "../lib/browser.mjs";
import { BUSY_LINKS, startBusySite } from "../lib/busy_site.mjs";
import { startTopicsSite } from "../lib/topics_site.mjs";

let app;
let site;
let b;
let run; // {project, id}

// Crawls `url` to its end and gives its run ({project, id}).
async function crawlRun(url) {
  const res = await fetch(`${app.url}/api/start`, { method: "POST", body: JSON.stringify({ url, rate: 20, workers: 2, seed_sitemap: false }) });
  assert.equal(res.status, 200, await res.clone().text());
  const { crawl_id } = await res.json();
  const t0 = Date.now();
  for (;;) {
    const { crawls } = await api("/api/crawls");
    const c = crawls.find((x) => x.id === crawl_id);
    if (c && c.status === "done" && c.run_id) {
      const { projects } = await api("/api/projects");
      const p = projects.find((x) => (x.runs || []).some((r) => r.run_id === c.run_id));
      return { project: p.project, id: c.run_id };
    }
    assert.ok(!c || !["error", "stopped"].includes(c.status), `crawl ended ${c && c.status}`);
    assert.ok(Date.now() - t0 < 120000, "crawl did not finish in 2 minutes");
    await new Promise((r) => setTimeout(r, 300));
  }
}

async function api(path) {
  const res = await fetch(`${app.url}${path}`);
  assert.equal(res.status, 200, `${path} → ${res.status}`);
  return res.json();
}

before(async () => {
  site = await startTopicsSite();
  app = await startApp({ config: { rate: 20, workers: 2 } });
  run = await crawlRun(site.url);
  b = await launch();
});

after(async () => {
  if (b) await b.close();
  if (app) await app.stop();
  if (site) await site.close();
});

const TABS = {
  fr: { links: "Liens", clusters: "Cocons", map: "Carte", keywords: "Mots-clés" },
  en: { links: "Links", clusters: "Clusters", map: "Map", keywords: "Keywords" },
};

async function openRunView(lang) {
  const page = b.page;
  await page.goto(`${app.url}/${lang === "en" ? "?lang=en" : ""}`);
  await page.locator(".run-open").first().click();
  await page.getByRole("tab", { name: TABS[lang].links }).waitFor();
  return page;
}

async function openTab(page, lang, key) {
  await page.getByRole("tab", { name: TABS[lang][key] }).click();
  return page.locator(`#panel-${key}`);
}

async function canvasPixels(locator) {
  return locator.evaluate((c) => c.toDataURL());
}

// Waits until the canvas shows something else than `before` (a new rendering
// is spread over a few frames).
async function canvasChanged(locator, before) {
  const handle = await locator.elementHandle();
  await locator.page().waitForFunction(([c, old]) => c.toDataURL() !== old, [handle, before], { timeout: 10000 });
  return canvasPixels(locator);
}

async function expectDetail(page, url) {
  const dialog = page.getByRole("dialog", { name: "Détail de la page" });
  await dialog.waitFor();
  await dialog.locator(".detail-url", { hasText: url }).waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });
}

async function checkA11y(page, key) {
  const problems = await a11yProblems(page, `#panel-${key}`);
  assert.deepEqual(problems, [], `${key}: ${problems.join("\n")}`);
}

// The text of a PDF, white space folded.
function pdfText(file) {
  return execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" }).replace(/\s+/g, " ");
}

test("links: the check runs on opening, classes list their links and sources, the sentence reconciles", { timeout: 180000 }, async () => {
  const page = await openRunView("fr");
  const panel = await openTab(page, "fr", "links");
  const sentence = panel.locator(".reconciled");
  await sentence.waitFor({ timeout: 60000 });
  // The check finds four dead links on the first gardening article:
  // /ancienne-page (crawled, 404), /ancien-article (crawled through its
  // redirect to the removed /article-supprime), /docs/guide.pdf (resource,
  // 404) and the external 404. The reports count five dead URLs: the removed
  // page, reached only through the redirect, is one more; the tab says the same.
  const expected = "5 URLs mortes (3 internes · 1 externes · 1 ressources) — liées depuis 1 pages · sur 1 pages au total";
  assert.equal((await sentence.textContent()).trim(), expected);
  const q = `project=${encodeURIComponent(run.project)}&id=${run.id}`;
  const synthesis = await api(`/api/synthesis?${q}`);
  const stored = (await api(`/api/run?${q}`)).meta.links;
  assert.equal(stored.broken_count, 4);
  assert.deepEqual(stored.summary, synthesis.resources.summary);
  assert.deepEqual((await api(`/api/resources-summary?${q}`)).summary, synthesis.resources.summary);
  // The broken class lists the same five, the removed page with how it was found.
  const broken = panel.locator(".link-entry");
  assert.equal(await broken.count(), 5);
  assert.equal((await panel.getByRole("button", { name: /Cassés/ }).locator(".chip-count").textContent()).trim(), "5");
  const removed = broken.filter({ hasText: "/article-supprime" });
  assert.match(await removed.textContent(), /page crawlée en erreur · détectée via redirection/);
  assert.equal((await removed.locator(".status-code").textContent()).trim(), "404");
  const dead = broken.filter({ hasText: "/ancienne-page" });
  assert.equal((await dead.locator(".status-code").textContent()).trim(), "404");
  const source = `${site.url}jardin/tomates-en-pot`;
  await dead.locator(".from-line button").click();
  await expectDetail(page, source);

  await panel.getByLabel("Filtrer les URLs").fill("guide");
  await panel.locator(".link-entry").filter({ hasText: "/docs/guide.pdf" }).waitFor();
  await page.waitForFunction(() => document.querySelectorAll("#panel-links .link-entry").length === 1);
  await panel.getByLabel("Filtrer les URLs").fill("");

  await panel.getByRole("button", { name: /Accès refusé \(401\/403\)/ }).click();
  const forbidden = panel.locator(".link-entry");
  await forbidden.filter({ hasText: `${site.ext}/interdit` }).waitFor();
  assert.equal(await forbidden.count(), 1);
  assert.equal((await forbidden.locator(".status-code").textContent()).trim(), "403");

  await panel.getByRole("button", { name: /Cassés/ }).click();
  await checkA11y(page, "links");
  await screenshot(page, "links-fr");

  // The audit report made from the dashboard prints the same sentence, and
  // describes its issues in the report's language.
  const dest = fs.mkdtempSync(path.join(os.tmpdir(), "vk-links-report-"));
  try {
    await page.locator("#tab-exports").click();
    await page.fill("#deliver-dest", dest);
    // Two reports may be written within one second, under one name: each
    // is read as soon as it is made.
    const report = async (lang) => {
      await page.selectOption("#report-lang", lang);
      await page.check("#report-audit");
      const made = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/report", { timeout: 120000 });
      await page.click("#report-go");
      const { path: file } = await (await made).json();
      return pdfText(file);
    };
    const fr = await report("fr");
    assert.ok(fr.includes(expected), "the report's sentence");
    assert.ok(fr.includes("La page répond par une erreur 4xx (introuvable, supprimée…). Rétablissez la page"), "a French description");
    const en = await report("en");
    assert.ok(en.includes("5 dead URLs (3 internal · 1 external · 1 resources) — linked from 1 pages · on 1 pages in total"), "the English sentence");
    assert.ok(en.includes("The page answers with a 4xx error (not found, removed…). Restore the page"), "an English description");
    await page.selectOption("#report-lang", "fr");
  } finally {
    fs.rmSync(dest, { recursive: true, force: true });
  }

  // The result is stored with the run: reopening shows it without a new check,
  // with the stored counts.
  const en = await openRunView("en");
  const enPanel = await openTab(en, "en", "links");
  await enPanel.locator(".reconciled", { hasText: "5 dead URLs (3 internal · 1 external · 1 resources) — linked from 1 pages · on 1 pages in total" }).waitFor();
  await enPanel.getByRole("button", { name: "Check again" }).waitFor();
  await screenshot(en, "links-en");
  assert.deepEqual(b.problems, []);
});

test("links: a running check is rejoined after the dashboard is reloaded", { timeout: 120000 }, async () => {
  const page = await openRunView("fr");
  const panel = await openTab(page, "fr", "links");
  await panel.locator(".reconciled").waitFor({ timeout: 60000 });
  await panel.getByRole("button", { name: "Relancer la vérification" }).click();
  await panel.getByRole("button", { name: "Arrêter la vérification" }).waitFor();
  const status = `/api/resources-status?project=${encodeURIComponent(run.project)}&id=${run.id}`;
  for (let i = 0; i < 50 && !(await api(status)).running; i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.ok((await api(status)).running, "the check is running");

  const again = await openRunView("fr");
  const panel2 = await openTab(again, "fr", "links");
  await panel2.getByText("Une vérification de ce run est déjà en cours : suivi de sa progression.").waitFor();
  await panel2.locator("#links-progress-label", { hasText: /liens vérifiés|collecte/ }).waitFor();
  await screenshot(again, "links-running-fr");
  // The result already stored stays on screen while the check runs; the end
  // of the check removes the progress.
  await panel2.locator("#links-progress-label").waitFor({ state: "detached", timeout: 60000 });
  await panel2.locator(".reconciled").waitFor();
  assert.equal((await api(status)).running, false);
  assert.deepEqual(b.problems, []);
});

test("clusters: cards, page graph with hover, click, zoom and edge kinds, exclusion chips", { timeout: 120000 }, async () => {
  const cocoons = (await api(`/api/run?project=${encodeURIComponent(run.project)}&id=${run.id}`)).meta.cocoons;
  assert.ok(cocoons.clusters.length >= 2, JSON.stringify(cocoons.metrics));
  const page = await openRunView("fr");
  const panel = await openTab(page, "fr", "clusters");
  const cards = panel.locator(".cluster-card");
  await cards.first().waitFor();
  assert.equal(await cards.count(), cocoons.clusters.length);
  const first = cocoons.clusters[0];
  const card = cards.first();
  assert.equal(await card.locator("h4").textContent(), first.theme.slice(0, 4).join(" · "));
  await card.locator(".pillar button").click();
  await expectDetail(page, first.hub);

  // Hover and click the strongest page of the graph at its place on the canvas.
  // The canvas (560 px high) is brought whole into the viewport first: below
  // the cards it may start low enough for the node to lie under the fold.
  const canvas = panel.locator("canvas.graph-canvas");
  await canvas.scrollIntoViewIfNeeded();
  const box = await canvas.boundingBox();
  const viewport = page.viewportSize();
  assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, JSON.stringify({ box, viewport }));
  const node = cocoons.graph.nodes[0];
  const s = Math.min(box.width, box.height) * 0.96;
  const x = box.x + (node.x - 0.5) * s + box.width / 2;
  const y = box.y + (node.y - 0.5) * s + box.height / 2;
  await page.mouse.move(x, y);
  await panel.locator(".graph-tip", { hasText: node.url }).waitFor();
  await page.mouse.click(x, y);
  await expectDetail(page, node.url);

  const before = await canvasPixels(canvas);
  const hasNav = cocoons.graph.edges.some((e) => e[3] & 1);
  assert.ok(hasNav, "the menu links are navigation edges");
  await panel.getByLabel("Navigation (menu, pied de page)").check();
  const withNav = await canvasChanged(canvas, before);
  await panel.getByLabel("Navigation (menu, pied de page)").uncheck();
  const plain = await canvasChanged(canvas, withNav);
  await panel.getByRole("button", { name: "Zoomer", exact: true }).click();
  const zoomed = await canvasChanged(canvas, plain);
  // Keyboard: the canvas takes focus and pans with the arrows.
  await canvas.focus();
  await page.keyboard.press("ArrowLeft");
  await canvasChanged(canvas, zoomed);
  await page.keyboard.press("0");
  // Page Down names the strongest page, Enter opens it.
  await page.keyboard.press("PageDown");
  await panel.locator(".graph-tip", { hasText: node.url }).waitFor();
  await page.keyboard.press("Enter");
  await expectDetail(page, node.url);

  // The menu on every page is offered as a zone to leave out; one click reruns the analysis.
  const chips = panel.locator(".chips .chip");
  assert.ok(cocoons.nav_suggestions.length > 0, "the menu is suggested");
  assert.equal(await chips.count(), cocoons.nav_suggestions.length);
  const token = cocoons.nav_suggestions[0].token;
  const scan = page.waitForResponse((r) => r.url().includes("/api/cocoons") && r.url().includes(`exclude=${encodeURIComponent(token)}`));
  await chips.first().click();
  await scan;
  await panel.locator(".cluster-card").first().waitFor();
  assert.equal(await panel.getByLabel("Zones de liens à exclure").inputValue(), token);
  assert.equal(await panel.locator(".chips .chip").first().getAttribute("aria-pressed"), "true");
  await checkA11y(page, "clusters");
  await screenshot(page, "clusters-fr");

  const en = await openRunView("en");
  const enPanel = await openTab(en, "en", "clusters");
  await enPanel.locator(".cluster-card").first().waitFor();
  await enPanel.getByText("Internal linking map").waitFor();
  await enPanel.locator("canvas.graph-canvas").scrollIntoViewIfNeeded();
  await screenshot(en, "clusters-en");
  assert.deepEqual(b.problems, []);
});

test("map: options, scatter with legend, hover and click-through", { timeout: 180000 }, async () => {
  const page = await openRunView("fr");
  const panel = await openTab(page, "fr", "map");
  await panel.getByLabel("Points tracés au plus").fill("10");
  await panel.getByLabel("Échantillon").selectOption("premieres");
  const reply = page.waitForResponse((r) => r.url().includes("/api/carte"));
  await panel.getByRole("button", { name: "Dessiner la carte" }).click();
  const res = await reply;
  // The cap is held within 50..5000 before it is sent.
  assert.match(res.url(), /cap=50&s=premieres&tsne=1/);
  const canvas = panel.locator("canvas.map-canvas");
  await canvas.waitFor({ timeout: 120000 });
  const carte = (await api(`/api/run?project=${encodeURIComponent(run.project)}&id=${run.id}`)).meta.carte;
  assert.ok(carte.points.length >= 6);
  assert.equal(await panel.locator(".legend-item").count(), carte.clusters.length);
  assert.equal(await panel.locator(".legend-item").first().locator("span").nth(1).textContent(), carte.clusters[0].theme);

  await canvas.scrollIntoViewIfNeeded();
  const box = await canvas.boundingBox();
  const viewport = page.viewportSize();
  assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, JSON.stringify({ box, viewport }));
  const p = carte.points[0];
  const side = Math.min(box.width, box.height) - 28;
  const x = box.x + (box.width - side) / 2 + ((p.x + 1) / 2) * side;
  const y = box.y + (box.height - side) / 2 + (1 - (p.y + 1) / 2) * side;
  await page.mouse.move(x, y);
  await panel.locator(".graph-tip", { hasText: p.url }).waitFor();
  await page.mouse.click(x, y);
  await expectDetail(page, p.url);

  await canvas.focus();
  await page.keyboard.press("PageDown");
  await panel.locator(".graph-tip", { hasText: carte.points[0].url }).waitFor();
  await page.keyboard.press("Enter");
  await expectDetail(page, carte.points[0].url);

  const legend = panel.locator(".legend-item").first();
  await legend.click();
  assert.equal(await legend.getAttribute("aria-pressed"), "false");
  await legend.click();
  assert.equal(await legend.getAttribute("aria-pressed"), "true");
  await checkA11y(page, "map");
  await screenshot(page, "map-fr");

  const en = await openRunView("en");
  const enPanel = await openTab(en, "en", "map");
  // The stored map is shown again without a new computation.
  await enPanel.locator("canvas.map-canvas").waitFor();
  await enPanel.getByRole("button", { name: "Draw the map again" }).waitFor();
  await screenshot(en, "map-en");
  assert.deepEqual(b.problems, []);
});

test("keywords: report for typed keywords, top words and phrases, near duplicates", { timeout: 120000 }, async () => {
  const page = await openRunView("fr");
  const panel = await openTab(page, "fr", "keywords");
  const words = panel.locator(".terms").first().locator("li");
  await words.first().waitFor();
  assert.ok((await words.count()) >= 10);
  await panel.getByText("Aucune page quasi dupliquée.").waitFor();

  await panel.getByLabel("Mots-clés à mesurer").fill("Levain, , pneu");
  await panel.getByRole("button", { name: "Analyser" }).click();
  const heads = panel.locator("table.data-table thead th");
  await heads.filter({ hasText: "pneu" }).waitFor();
  assert.deepEqual(await heads.allTextContents(), ["Page", "Mots", "Levain", "pneu", "Occurrences", "Qualité"]);
  const firstUrl = await panel.locator("table.data-table tbody tr").first().locator("td button").textContent();
  assert.match(firstUrl, /\/(pain|velo)\//);
  await panel.locator("table.data-table tbody tr").first().locator("td button").click();
  await expectDetail(page, firstUrl);
  await checkA11y(page, "keywords");
  await screenshot(page, "keywords-fr");

  // Every control of the tab is reached with the keyboard.
  await panel.getByLabel("Mots-clés à mesurer").focus();
  const stops = await tabStops(page, "#panel-keywords", 3);
  assert.ok(stops.some((s) => s.startsWith("button") && s.includes("Analyser")), stops.join("\n"));

  const en = await openRunView("en");
  const enPanel = await openTab(en, "en", "keywords");
  await enPanel.getByRole("heading", { name: "Dominant words" }).waitFor();
  await enPanel.getByText("No near-duplicate page.").waitFor();
  await screenshot(en, "keywords-en");
  assert.deepEqual(b.problems, []);
});

// Last: it adds a second (stopped) run of the site.
test("links: while a crawl runs the check is deferred, then starts by itself when the crawl ends", { timeout: 120000 }, async () => {
  const page = await openRunView("fr");
  const panel = await openTab(page, "fr", "links");
  await panel.locator(".reconciled").waitFor({ timeout: 60000 });
  const post = async (path, body) => {
    const res = await fetch(`${app.url}${path}`, { method: "POST", body: JSON.stringify(body) });
    assert.equal(res.status, 200, `${path}: ${await res.clone().text()}`);
    return res.json();
  };
  const { crawl_id } = await post("/api/start", { url: site.url, rate: 0.2, workers: 1, seed_sitemap: false });
  await post("/api/pause", { crawl_id });

  await panel.getByRole("button", { name: "Relancer la vérification" }).click();
  await panel
    .locator(".notice", {
      hasText: "Un crawl est en cours. La vérification des liens se lancera automatiquement à sa fin — rien à faire de votre côté. (Les deux ensemble doubleraient la charge sur le site audité.)",
    })
    .waitFor();
  await panel.getByText("En attente de la fin du crawl…").waitFor();
  await screenshot(page, "links-deferred-fr");

  // The end of the crawl (here a stop) sends "done": the check starts again by itself.
  const check = page.waitForResponse((r) => r.url().includes("/api/resources?"), { timeout: 60000 });
  await post("/api/stop", { crawl_id });
  const reply = await (await check).json();
  assert.equal(reply.differe, undefined);
  assert.equal(reply.broken_count, 4);
  assert.equal(reply.summary.broken, 5);
  await panel.getByText("En attente de la fin du crawl…").waitFor({ state: "detached" });
  assert.equal(await panel.locator(".notice", { hasText: "Un crawl est en cours" }).count(), 0);
  assert.deepEqual(b.problems, []);
});

test("links: a host answering 5xx in bulk that works again when asked less is named saturated", { timeout: 120000 }, async () => {
  const busy = await startBusySite();
  try {
    const own = await crawlRun(busy.url);
    const page = b.page;
    await page.goto(`${app.url}/#/run/${encodeURIComponent(own.project)}/${encodeURIComponent(own.id)}/links`);
    const panel = page.locator("#panel-links");
    // Fifteen re-probes, 1.5 s apart, then the message while the check ends.
    const message = `${busy.host} : serveur saturé — ${BUSY_LINKS} URLs non confirmées`;
    await panel.locator(".notice.warn", { hasText: "Messages de la vérification" }).locator("li", { hasText: message }).waitFor({ timeout: 60000 });
    await panel.locator(".reconciled").waitFor({ timeout: 30000 });
    // The five targets left out of the sample keep their 501: saturated, not broken.
    await panel.getByRole("button", { name: /Serveur saturé \(5xx non confirmé\)/ }).click();
    assert.equal(await panel.locator(".link-entry").count(), 5);
    await panel.getByText(busy.host, { exact: true }).waitFor();
    const stored = (await api(`/api/run?project=${encodeURIComponent(own.project)}&id=${own.id}`)).meta.links;
    assert.deepEqual(stored.saturated_hosts, [busy.host]);
    assert.equal(stored.broken_count, 0);
    await screenshot(page, "links-saturated-fr");
    assert.deepEqual(b.problems, []);
  } finally {
    await busy.close();
  }
});
