// The screens of a run and of a crawl, in both languages, against the
// installed application: overview, pages and detail, issues, audit, the live
// crawl view of a local site, addresses in the URL hash, the stop
// confirmation, a deleted run's card, keyboard and labels, the palette's
// contrast. Screenshots of each screen in French and English.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { startApp, writeRun } from "../lib/app.mjs";
import { launch, screenshot } from "../lib/browser.mjs";
import { makeMeta, makePages } from "../lib/runs.mjs";
import { startSite } from "../lib/site.mjs";

const PROJECT = "exemple.test";
const RUN = "20250314_093000";
const BASE = `https://${PROJECT}`;
let app;
let b;
let site;

// The generated run, with a redirected page, an accented title and a page
// answered 404 through a redirect.
function fixturePages() {
  const pages = makePages(60, PROJECT);
  const moved = pages[5];
  moved.url = `${BASE}/ancienne-adresse`;
  moved.status = 200;
  moved.redirect_chain = [{ from: moved.url, to: moved.final_url, status: 301 }];
  const accented = pages[7];
  accented.status = 200;
  accented.redirect_chain = [];
  accented.title = "Vélo électrique : le guide d'achat complet";
  accented.content_type_html = true;
  return pages;
}

async function openTab(page, name) {
  await page.getByRole("tab", { name }).click();
  await page.getByRole("tab", { name, selected: true }).waitFor();
}

async function setLang(page, lang) {
  await page.selectOption("#export-lang", lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang);
}

before(async () => {
  app = await startApp({ config: { rate: 2, workers: 2 } });
  const pages = fixturePages();
  await writeRun(app.dataDir, PROJECT, RUN, makeMeta(RUN, PROJECT, pages), pages);
  site = await startSite({ calendarDays: 40 });
  b = await launch();
});

after(async () => {
  await b.close();
  await site.close();
  await app.stop();
});

test("the overview shows the synthesis score, plan and charts of the run's pages", async () => {
  const page = b.page;
  await page.goto(`${app.url}/#/run/${PROJECT}/${RUN}/overview`);
  const synthesis = await (await fetch(`${app.url}/api/synthesis?project=${PROJECT}&id=${RUN}`)).json();
  const gauge = page.getByRole("img", { name: new RegExp(`^Score de santé : ${synthesis.score} sur 100`) });
  await gauge.waitFor();
  await page.locator(".ov-plan h3", { hasText: "Plan d'action prioritaire" }).waitFor();
  assert.equal(await page.locator(".ov-plan .ov-row").count(), synthesis.plan.length);
  assert.equal(await page.locator(".ov-top tbody tr").count(), synthesis.topPages.length);
  // The status chart adds up to the run's pages and leads to the pages of a class.
  const values = await page.locator(".ov-charts .chart").first().locator(".bar-value").allTextContents();
  const sum = values.map((v) => Number(v.split("·")[0].replace(/\D/g, ""))).reduce((a, c) => a + c, 0);
  assert.equal(sum, 60);
  await page.locator(".ov-charts svg.columns rect").first().waitFor();
  await screenshot(page, "overview-fr");
  const row4xx = page.getByRole("button", { name: /^Afficher les pages 4xx — (\d+) page/ });
  const n4xx = Number((await row4xx.getAttribute("aria-label")).match(/— (\d+) page/)[1]);
  await row4xx.click();
  await page.getByRole("tab", { name: "Pages", selected: true }).waitFor();
  await page.locator(".counter", { hasText: new RegExp(`^${n4xx} / 60 pages`) }).waitFor();
  assert.match(page.url(), new RegExp(`#/run/${PROJECT}/${RUN}/pages$`));

  await setLang(page, "en");
  await openTab(page, "Overview");
  await page.getByRole("img", { name: new RegExp(`^Health score: ${synthesis.score} out of 100`) }).waitFor();
  await page.locator(".ov-plan h3", { hasText: "Priority action plan" }).waitFor();
  await screenshot(page, "overview-en");
  await setLang(page, "fr");
  assert.deepEqual(b.problems, []);
});

test("pages: redirects as a chain, the 3xx filter, accent-free search, relative URLs, column chooser", async () => {
  const page = b.page;
  await page.goto(`${app.url}/#/run/${PROJECT}/${RUN}/pages`);
  await page.locator(".counter", { hasText: /^60 \/ 60 pages/ }).waitFor();
  // The 3xx class holds exactly the pages of the "Redirection (3xx)" issue.
  const issues = await (await fetch(`${app.url}/api/issues?project=${PROJECT}&id=${RUN}`)).json();
  const redirected = (issues.issues["Redirection (3xx)"] || []).length;
  assert.ok(redirected >= 1);
  await page.waitForFunction(() => !document.querySelector(".issue-filter").disabled);
  await page.selectOption(".status-filter", "3xx");
  await page.locator(".counter", { hasText: new RegExp(`^${redirected} / 60 pages`) }).waitFor();
  const moved = page.locator(".vt-body .vt-row:not([hidden])", { hasText: "/ancienne-adresse" });
  assert.equal(await moved.locator(".vt-td").nth(1).textContent(), "301 → 200");
  // URLs of the site are shown from their path, whole on hover.
  assert.equal(await moved.locator(".vt-td").first().textContent(), "/ancienne-adresse");
  assert.equal(await moved.locator(".vt-td").first().getAttribute("title"), `${BASE}/ancienne-adresse`);
  await page.click("text=Réinitialiser les filtres");

  await page.fill(".search", "velo electrique");
  await page.locator(".counter", { hasText: /^1 \/ 60 pages/ }).waitFor();
  assert.match(await page.locator(".vt-body .vt-row:not([hidden]) .vt-td").nth(3).textContent(), /^Vélo électrique/);
  await page.fill(".search", "");
  await page.locator(".counter", { hasText: /^60 \/ 60 pages/ }).waitFor();

  // Thousands separated in the time column; the column chooser hides a column and remembers it.
  await page.getByRole("button", { name: "Colonnes" }).click();
  await page.getByRole("checkbox", { name: "Mots" }).uncheck();
  assert.equal(await page.getByRole("columnheader", { name: "Mots" }).count(), 0);
  await page.reload();
  await page.locator(".counter", { hasText: /^60 \/ 60 pages/ }).waitFor();
  assert.equal(await page.getByRole("columnheader", { name: "Mots" }).count(), 0, "the reload kept the tab and the columns");
  await page.getByRole("button", { name: "Colonnes" }).click();
  await page.getByRole("checkbox", { name: "Mots" }).check();
  await page.getByRole("columnheader", { name: "Mots" }).waitFor();
  await screenshot(page, "pages-fr");
  await setLang(page, "en");
  await page.getByRole("columnheader", { name: "Words" }).waitFor();
  await page.locator(".counter", { hasText: /^60 \/ 60 pages/ }).waitFor();
  await screenshot(page, "pages-en");
  await setLang(page, "fr");
  assert.deepEqual(b.problems, []);
});

test("the page detail lists the pages linking to it with their anchors, and outgoing links with their status", async () => {
  const page = b.page;
  await page.goto(`${app.url}/#/run/${PROJECT}/${RUN}/pages`);
  await page.fill(".search", "vélo");
  await page.locator(".counter", { hasText: /^1 \/ 60 pages/ }).waitFor();
  await page.locator(".vt-body .vt-row:not([hidden])").first().click();
  const detail = page.getByRole("dialog", { name: "Détail de la page" });
  const inbound = detail.locator("details", { hasText: /Pages qui pointent ici \(\d+\)/ });
  await inbound.waitFor();
  const n = Number((await inbound.locator("summary").textContent()).match(/\((\d+)\)/)[1]);
  assert.ok(n >= 50, `inbound ${n}`);
  await inbound.locator(".anchors", { hasText: "Ancres : Lien 7" }).first().waitFor();
  await screenshot(page, "page-detail-fr");
  // Outgoing links: each with its status; a click opens the linked page's detail.
  const links = detail.locator("details", { hasText: /Liens internes \(\d+\)/ });
  await links.locator("summary").click();
  const home = links.locator(".link-target", { has: page.getByRole("button", { name: `Ouvrir le détail de ${BASE}/` }) }).first();
  assert.equal(await home.locator(".link-status").textContent(), "200");
  await home.getByRole("button").click();
  await detail.locator(".detail-url", { hasText: new RegExp(`^${BASE}/$`) }).waitFor();
  await setLang(page, "en");
  await page.fill(".search", "velo");
  await page.locator(".vt-body .vt-row:not([hidden])").first().click();
  await page.getByRole("dialog", { name: "Page detail" }).locator("summary", { hasText: /Pages linking here/ }).waitFor();
  await screenshot(page, "page-detail-en");
  await page.keyboard.press("Escape");
  await setLang(page, "fr");
  assert.deepEqual(b.problems, []);
});

test("issues: explanation and fix in both languages, the page list as CSV, and which rule each tab counts", async () => {
  const page = b.page;
  await page.goto(`${app.url}/#/run/${PROJECT}/${RUN}/issues`);
  const entry = page.locator(".issue-entry[data-issue='notitle']");
  await entry.locator(".issue-what", { hasText: "La page n'a pas de balise <title>." }).waitFor();
  await entry.locator(".issue-fix", { hasText: /^Ajoutez un title unique/ }).waitFor();
  await page.locator(".rule-note", { hasText: /L'onglet Audit compte autrement/ }).waitFor();
  const count = Number((await entry.locator(".issue-count").textContent()).replace(/\D/g, ""));
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    entry.getByRole("button", { name: /Exporter en CSV les pages concernées par « Title manquant »/ }).click(),
  ]);
  const file = await download.path();
  const lines = fs.readFileSync(file, "utf8").replace(/^\ufeff/, "").trim().split(/\r\n/);
  assert.equal(lines[0], "url,statut,title,problème");
  assert.equal(lines.length - 1, count);
  assert.ok(lines.slice(1).every((l) => l.startsWith(`${BASE}/`) && l.endsWith(",Title manquant")), lines.join("\n"));
  assert.match(download.suggestedFilename(), /^exemple\.test_20250314_093000_notitle\.csv$/);
  await screenshot(page, "issues-fr");

  await setLang(page, "en");
  await entry.locator(".issue-label", { hasText: "Missing title" }).waitFor();
  await entry.locator(".issue-what", { hasText: "The page has no <title> tag." }).waitFor();
  await screenshot(page, "issues-en");
  const [enDownload] = await Promise.all([page.waitForEvent("download"), entry.getByRole("button", { name: /Export the pages with/ }).click()]);
  const enLines = fs.readFileSync(await enDownload.path(), "utf8").replace(/^\ufeff/, "").trim().split(/\r\n/);
  assert.equal(enLines[0], "url,status,title,issue");
  assert.ok(enLines[1].endsWith(",Missing title"));

  // The audit tab says what its checks count against the page issues.
  await openTab(page, "Audit");
  await page.locator(".check-item", { hasText: "Pages cassées" }).locator(".rule-note", { hasText: /Issues tab: “Client error \(4xx\)”/ }).waitFor();
  await screenshot(page, "audit-en");
  await setLang(page, "fr");
  await page.locator(".check-item", { hasText: "Pages cassées" }).locator(".rule-note", { hasText: /Onglet Problèmes : « Erreur client \(4xx\) »/ }).waitFor();
  await screenshot(page, "audit-fr");
  assert.deepEqual(b.problems, []);
});

test("the language setting drives every screen and survives a reload; the address keeps the view", async () => {
  const page = b.page;
  await page.goto(`${app.url}/#/run/${PROJECT}/${RUN}/audit`);
  await page.getByRole("tab", { name: "Audit", selected: true }).waitFor();
  await setLang(page, "en");
  const config = JSON.parse(fs.readFileSync(path.join(app.dataDir, "config.json"), "utf8"));
  assert.equal(config.lang, "en");
  await page.reload();
  await page.getByRole("tab", { name: "Audit", selected: true }).waitFor();
  for (const name of ["Overview", "Pages", "Issues"]) await page.getByRole("tab", { name }).waitFor();
  await page.getByRole("button", { name: "New crawl" }).click();
  await page.getByRole("heading", { name: "New crawl" }).waitFor();
  assert.match(page.url(), /#\/new$/);
  await screenshot(page, "new-crawl-en");
  await page.goBack();
  await page.getByRole("tab", { name: "Audit", selected: true }).waitFor();
  await setLang(page, "fr");
  await page.getByRole("button", { name: "Nouveau crawl" }).click();
  await screenshot(page, "new-crawl-fr");
  assert.deepEqual(b.problems, []);
});

test("keyboard and labels: every control of the run's tabs is reachable and named; the palette reads at 4.5:1", async () => {
  const page = b.page;
  await page.goto(`${app.url}/#/run/${PROJECT}/${RUN}/overview`);
  await page.locator(".ov-plan").waitFor();
  for (const tab of ["Vue d'ensemble", "Pages", "Problèmes", "Audit"]) {
    await openTab(page, tab);
    const bad = await page.evaluate(() => {
      const out = [];
      for (const el of document.querySelectorAll("main button, main input, main select, main textarea, main a[href], main summary")) {
        if (el.closest("[hidden]") || el.disabled) continue;
        const inTablist = el.getAttribute("role") === "tab";
        if (!inTablist && el.tabIndex < 0) out.push(`not focusable: ${el.outerHTML.slice(0, 80)}`);
        const name = (el.getAttribute("aria-label") || (el.labels && [...el.labels].map((l) => l.textContent).join(" ")) || el.textContent || el.title || "").trim();
        if (!name) out.push(`no name: ${el.outerHTML.slice(0, 80)}`);
      }
      return out;
    });
    assert.deepEqual(bad, [], tab);
  }
  // The tab list moves with the arrow keys.
  await page.getByRole("tab", { name: "Audit", selected: true }).focus();
  await page.keyboard.press("ArrowLeft");
  await page.getByRole("tab", { name: "Problèmes", selected: true }).waitFor();
  assert.match(page.url(), /\/issues$/);

  const ratios = await page.evaluate(() => {
    const css = getComputedStyle(document.documentElement);
    const hex = (name) => css.getPropertyValue(`--${name}`).trim();
    const lum = (c) => {
      const v = [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16) / 255).map((x) => (x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4));
      return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
    };
    const ratio = (a, b) => {
      const [l1, l2] = [lum(a), lum(b)].sort((x, y) => y - x);
      return (l1 + 0.05) / (l2 + 0.05);
    };
    const pairs = [["text", "bg"], ["text", "rail"], ["muted", "bg"], ["muted", "panel"], ["muted", "rail"], ["muted", "accent-soft"], ["accent", "panel"], ["accent", "accent-soft"], ["ok", "ok-soft"], ["warn", "warn-soft"], ["fail", "fail-soft"], ["info", "info-soft"], ["unknown", "unknown-soft"], ["ok", "panel"], ["fail", "panel"], ["warn", "panel"]];
    return pairs.map(([f, g]) => [`${f}/${g}`, ratio(hex(f), hex(g))]).concat([["white/accent", ratio("#ffffff", hex("accent"))], ["white/ok", ratio("#ffffff", hex("ok"))], ["white/fail", ratio("#ffffff", hex("fail"))]]);
  });
  const low = ratios.filter(([, r]) => r < 4.5);
  assert.deepEqual(low, [], JSON.stringify(ratios));
});

test("a crawl is shown live in the main area; Stop asks first; the run's entry follows the crawl; a deleted run is no longer offered", { timeout: 240000 }, async () => {
  const page = b.page;
  await page.goto(`${app.url}/`);
  await page.getByRole("button", { name: "Nouveau crawl" }).click();
  await page.fill('input[name="url"]', site.url);
  await page.fill('input[name="rate"]', "4");
  await page.fill('input[name="workers"]', "1");
  await page.click("button[type=submit]");
  // The main area shows the crawl, not the filled-in form.
  await page.waitForURL(/#\/crawl\/c\d+$/);
  const live = page.locator(".live-view");
  await live.locator(".live-table tbody tr td", { hasText: /^\/(a\d|xss|agenda|manquante)?$/ }).first().waitFor({ timeout: 60000 });
  assert.equal(await page.locator("form input[name=url]").count(), 0);
  await live.locator(".live-stat", { hasText: "Pages explorées" }).locator(".live-value", { hasText: /^[1-9]/ }).waitFor();
  await screenshot(page, "live-crawl-fr");

  // The calendar trap pauses the crawl; the answer can wait.
  const trap = page.getByRole("dialog", { name: /Piège à crawl détecté/ });
  await trap.waitFor({ timeout: 120000 });
  await trap.getByRole("button", { name: "Décider plus tard" }).click();

  // The run being written is listed as a crawl in progress, with a way to follow it.
  const entry = page.locator(".run-item", { has: page.locator(".badge", { hasText: "crawl en cours" }) });
  for (let i = 0; i < 60 && !(await entry.count()); i += 1) {
    await page.getByRole("button", { name: "Actualiser la liste" }).click();
    await page.waitForTimeout(500);
  }
  const siteHead = page.locator(".project", { hasText: "127.0.0.1" }).locator(".project-head");
  if ((await siteHead.getAttribute("aria-expanded")) === "false") await siteHead.click();
  await entry.first().waitFor();
  await entry.first().getByRole("button", { name: /Suivre le crawl en cours/ }).waitFor();
  assert.equal(await entry.first().locator(".badge", { hasText: "incomplet" }).count(), 0);

  await setLang(page, "en");
  await page.locator(".live-view .live-stat", { hasText: "Pages crawled" }).waitFor();
  await screenshot(page, "live-crawl-en");
  await setLang(page, "fr");
  // Stop asks for confirmation, and Cancel keeps the crawl.
  await live.getByRole("button", { name: "Arrêter" }).click();
  const confirm = page.getByRole("dialog", { name: "Arrêter le crawl ?" });
  await confirm.getByRole("button", { name: "Annuler" }).click();
  const crawls = await (await fetch(`${app.url}/api/crawls`)).json();
  assert.equal(crawls.crawls[0].status, "paused");
  await page.locator(".live-view").getByRole("button", { name: "Arrêter" }).click();
  await confirm.getByRole("button", { name: "Arrêter" }).click();
  const card = page.locator(".crawl-card").first();
  const openRun = card.getByRole("button", { name: "Ouvrir le run" });
  await openRun.waitFor({ timeout: 120000 });

  // Deleting that run: its card no longer offers to open it.
  await page.getByRole("button", { name: "Actualiser la liste" }).click();
  const project = page.locator(".project", { hasText: "127.0.0.1" });
  const head = project.locator(".project-head");
  if ((await head.getAttribute("aria-expanded")) === "false") await head.click();
  await project.getByRole("button", { name: /Supprimer ce run/ }).first().click();
  await page.getByRole("dialog", { name: "Supprimer le run ?" }).getByRole("button", { name: "Supprimer" }).click();
  await card.locator(".crawl-actions", { hasText: "Run supprimé" }).waitFor();
  assert.equal(await openRun.count(), 0);
  assert.deepEqual(b.dialogs, []);
  assert.deepEqual(b.problems, []);
});
