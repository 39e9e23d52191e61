// Exports and reports of a run, driven from the dashboard served by the
// installed application: downloads in the browser, the native window's
// interface (a recording stand-in injected before the page loads), saving into
// the project's folder and the five PDF reports.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { unlabelledControls, lowContrastTexts, unreachedByTab } from "../lib/a11y.mjs";
import { startApp, writeRun } from "../lib/app.mjs";
import { launch, screenshot } from "../lib/browser.mjs";
import { startMaker } from "../lib/maker.mjs";
import { makeMeta, makePages } from "../lib/runs.mjs";

const HOST = "exemple.test";
const LATER = "20250314_093000";
const EARLIER = "20250101_080000";
let app;
let maker;
let b;
let pages;
const outside = fs.mkdtempSync(path.join(os.tmpdir(), "vk-deliver-"));

function brokenEntry(url, scope, status, froms) {
  return { url, scope, type: scope === "interne" ? "page" : "externe", status, size: null, from: froms[0], froms, count: froms.length + 1 };
}

before(async () => {
  maker = await startMaker({});
  app = await startApp({ config: { branding_url: "", promo_url: maker.url, bo_url: maker.url } });
  pages = makePages(60, HOST);
  const links = {
    total: 130,
    pinged: 40,
    capped: false,
    skipped: 0,
    v: 2,
    by_scope: { interne: 110, externe: 20 },
    broken_by_scope: { interne: 1, externe: 1 },
    broken_count: 2,
    broken: [
      brokenEntry(`https://${HOST}/blog/disparue`, "interne", 404, [`https://${HOST}/`, `https://${HOST}/aide/page-2`]),
      brokenEntry("https://ailleurs.test/mort", "externe", 410, [`https://${HOST}/produits/page-1`]),
    ],
    heavy: [],
    checked_at: "2025-03-14 10:00",
  };
  await writeRun(app.dataDir, HOST, LATER, makeMeta(LATER, HOST, pages, { links }), pages);
  // An earlier run of the same site, with more problems in its crawl audit.
  const earlier = makePages(40, HOST);
  const earlierMeta = makeMeta(EARLIER, HOST, earlier, { crawled_at: "2025-01-01 08:00 UTC" });
  earlierMeta.crawl_audit[0].count = 9;
  earlierMeta.crawl_audit[1] = { ...earlierMeta.crawl_audit[1], status: "warn", count: 4 };
  earlierMeta.tech_snapshot[2] = { ...earlierMeta.tech_snapshot[2], status: "fail" };
  await writeRun(app.dataDir, HOST, EARLIER, earlierMeta, earlier);
  b = await launch();
});

after(async () => {
  await b.close();
  await app.stop();
  await maker.close();
  fs.rmSync(outside, { recursive: true, force: true });
});

async function openExports(page, runId = LATER) {
  await page.goto(`${app.url}/`);
  const date = runId === LATER ? /60 pages/ : /40 pages/;
  await page.getByRole("button", { name: new RegExp(`Ouvrir ${HOST.replace(".", "\\.")} .*${date.source}`) }).click();
  await page.locator("#tab-exports").click();
  await page.locator("#export-csv").waitFor();
}

// Minimal CSV reading: quoted fields with doubled quotes, CRLF rows.
function csvRows(text) {
  const rows = [];
  let row = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') {
        cell += '"';
        i += 1;
      } else if (ch === '"') quoted = false;
      else cell += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ",") {
      row.push(cell);
      cell = "";
    } else if (ch === "\n") {
      row.push(cell.replace(/\r$/, ""));
      rows.push(row);
      row = [];
      cell = "";
    } else cell += ch;
  }
  if (cell || row.length) rows.push([...row, cell]);
  return rows;
}

async function downloadOf(page, selector) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
  const file = path.join(outside, download.suggestedFilename());
  await download.saveAs(file);
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(file) };
}

test("the four data files download with their content", async () => {
  const page = b.page;
  await openExports(page);

  const csv = await downloadOf(page, "#export-csv");
  assert.match(csv.name, /^seo_quandrelix_\d{8}_\d{6}\.csv$/);
  const text = csv.bytes.toString("utf8").replace(/^\uFEFF/, "");
  const rows = csvRows(text);
  assert.equal(rows[0][0], "url");
  assert.ok(rows[0].includes("problemes"), rows[0].join(","));
  assert.equal(rows.length, 1 + pages.length);
  assert.deepEqual(new Set(rows.slice(1).map((r) => r[0])), new Set(pages.map((p) => p.url)));
  // Pages without a description carry the issue in their row.
  const col = rows[0].indexOf("problemes");
  const bare = pages.find((p) => p.status === 200 && !p.meta_description);
  assert.match(rows.find((r) => r[0] === bare.url)[col], /Meta description manquante/);
  await page.getByRole("status").filter({ hasText: `Téléchargé : ${csv.name}` }).waitFor();

  const xlsx = await downloadOf(page, "#export-xlsx");
  assert.match(xlsx.name, /\.xlsx$/);
  assert.equal(xlsx.bytes.subarray(0, 4).toString("latin1"), "PK\u0003\u0004");
  assert.ok(xlsx.bytes.includes(Buffer.from("xl/workbook.xml")));

  const jsonl = await downloadOf(page, "#export-jsonl");
  const lines = jsonl.bytes.toString("utf8").trim().split("\n");
  assert.equal(lines.length, pages.length);
  assert.equal(JSON.parse(lines[0]).url, pages[0].url);

  const sitemap = await downloadOf(page, "#export-sitemap");
  assert.match(sitemap.name, /^sitemap_\d{8}_\d{6}\.xml$/);
  const xml = sitemap.bytes.toString("utf8");
  assert.match(xml, /^<\?xml version="1\.0" encoding="UTF-8"\?>\n<urlset /);
  const locs = [...xml.matchAll(/<loc>([^<]+)<\/loc>/g)].map((m) => m[1]);
  assert.deepEqual(locs, pages.filter((p) => p.indexable).map((p) => p.url).sort());
  assert.deepEqual(b.problems, []);
});

test("an export is saved into the chosen delivery folder, which the project keeps", async () => {
  const page = b.page;
  await openExports(page);
  const dest = path.join(outside, "Client A");
  await page.fill("#deliver-dest", dest);
  await page.selectOption("#save-fmt", "jsonl");
  await page.fill("#save-name", "Rapport: client/site");
  await page.uncheck("#save-reveal");
  await page.click("#save-go");
  const done = page.locator(".result.ok", { hasText: "Enregistré :" });
  await done.waitFor();
  const saved = (await done.textContent()).replace(/^Enregistré : /, "");
  assert.equal(path.dirname(saved), dest);
  assert.match(path.basename(saved), /^Rapport-client-site_\d{8}_\d{6}\.jsonl$/);
  assert.equal(fs.readFileSync(saved, "utf8").trim().split("\n").length, pages.length);
  const config = JSON.parse(fs.readFileSync(path.join(app.dataDir, "config.json"), "utf8"));
  assert.equal(config.deliver_map[HOST], dest);

  // Without a folder the file goes to the project's folder of the exports.
  await openExports(page);
  assert.equal(await page.inputValue("#deliver-dest"), dest, "the folder is remembered");
  await page.fill("#deliver-dest", "");
  await page.selectOption("#save-fmt", "csv");
  await page.uncheck("#save-reveal");
  await page.click("#save-go");
  await page.locator(".result.ok", { hasText: path.join(app.dataDir, "exports", HOST) }).waitFor();

  // A relative folder is refused before anything is asked of the server.
  await page.fill("#deliver-dest", "relatif/dossier");
  await page.click("#save-go");
  await page.getByRole("alert").filter({ hasText: "Le dossier de livraison doit être un chemin absolu." }).waitFor();
  assert.deepEqual(b.problems, []);
});

async function generate(page, kind) {
  await page.check(`#report-${kind}`);
  await page.click("#report-go");
  const pathEl = page.locator(".produced .report-path");
  await pathEl.waitFor({ timeout: 120000 });
  const file = await pathEl.textContent();
  const pdf = fs.readFileSync(file);
  assert.equal(pdf.subarray(0, 5).toString("latin1"), "%PDF-", `${kind}: ${file}`);
  return file;
}

test("the five reports are produced in the delivery folder and open from the dashboard", async () => {
  const page = b.page;
  await openExports(page);
  const dest = path.join(outside, "rapports");
  await page.fill("#deliver-dest", dest);
  const names = {
    audit: /^audit-complet_SEO-Quandrelix_exemple\.test_\d{8}_\d{6}\.pdf$/,
    teaser: /^apercu-premier-contact_SEO-Quandrelix_exemple\.test_/,
    ressources: /^ressources-liens_SEO-Quandrelix_exemple\.test_/,
    hygiene: /^hygiene-avant-apres_SEO-Quandrelix_exemple\.test_/,
    semantic: /^cartographie-semantique_SEO-Quandrelix_exemple\.test_/,
  };
  const bodies = [];
  const watch = (r) => {
    if (/\/api\/report(-hygiene|-semantic)?$/.test(new URL(r.url()).pathname)) bodies.push([new URL(r.url()).pathname, JSON.parse(r.postData())]);
  };
  page.on("request", watch);
  const made = {};
  for (const kind of Object.keys(names)) {
    if (kind === "hygiene") {
      await page.check("#report-hygiene");
      assert.equal(await page.inputValue("#report-before"), EARLIER);
    }
    made[kind] = await generate(page, kind);
    assert.equal(path.dirname(made[kind]), dest);
    assert.match(path.basename(made[kind]), names[kind]);
    if (kind === "semantic") {
      assert.equal(await page.getAttribute("#report-open", "href"), `/api/report-file?${new URLSearchParams({ path: made.semantic })}`);
      assert.equal(await page.getAttribute("#report-open", "target"), "_blank");
      await screenshot(page, "exports-report-fr");
    } else {
      // The next report must not be mistaken for this one.
      await page.evaluate(() => document.querySelector(".produced").remove());
    }
  }
  page.off("request", watch);
  // What the reports were asked with: the run's figures, the broken links with
  // their whole addresses, the runs to compare, the page count.
  const [auditPath, audit] = bodies[0];
  assert.equal(auditPath, "/api/report");
  assert.equal(audit.domain, HOST);
  assert.equal(audit.pages, pages.length);
  assert.equal(audit.dest, dest);
  assert.equal(audit.variant, undefined);
  assert.ok(audit.problemPages.length > 0 && audit.problemPages.every((p) => p.issues.every((i) => i.sev === "high" || i.sev === "med")));
  const gone = audit.resources.broken_list.find((e) => e.disp === "/blog/disparue");
  assert.ok(gone, JSON.stringify(audit.resources.broken_list));
  assert.equal(gone.url, `https://${HOST}/blog/disparue`);
  assert.equal(gone.from, `https://${HOST}/`);
  assert.equal(bodies[1][1].variant, "teaser");
  const linksBody = bodies[2][1].resources;
  assert.equal(bodies[2][1].variant, "ressources");
  assert.equal(linksBody.broken.length, 2);
  assert.deepEqual(linksBody.bypage.map((g) => g.page).sort(), [`https://${HOST}/`, `https://${HOST}/aide/page-2`, `https://${HOST}/produits/page-1`]);
  assert.deepEqual(linksBody.by_scope, { ressource: 0, externe: 1 });
  assert.deepEqual(bodies[3], ["/api/report-hygiene", { ...bodies[3][1], project: HOST, before: EARLIER, after: LATER, pages: pages.length }]);
  assert.equal(bodies[4][0], "/api/report-semantic");
  assert.equal(bodies[4][1].run, LATER);

  // The produced report opens from its link; a path it did not produce does not.
  const href = `/api/report-file?${new URLSearchParams({ path: made.audit })}`;
  const res = await fetch(`${app.url}${href}`);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get("content-type"), "application/pdf");
  assert.deepEqual(Buffer.from(await res.arrayBuffer()), fs.readFileSync(made.audit));
  const other = await fetch(`${app.url}/api/report-file?${new URLSearchParams({ path: path.join(app.dataDir, "config.json") })}`);
  assert.equal(other.status, 404);
  assert.deepEqual(b.problems, []);
});

// The document title of a PDF (its information dictionary), hex UTF-16 or literal.
function pdfTitle(bytes) {
  const text = bytes.toString("latin1");
  const hex = /\/Title\s*<FEFF([0-9A-Fa-f]*)>/.exec(text);
  if (hex) {
    const units = [];
    for (let i = 0; i + 4 <= hex[1].length; i += 4) units.push(parseInt(hex[1].slice(i, i + 4), 16));
    return String.fromCharCode(...units);
  }
  const literal = /\/Title\s*\(([^)]*)\)/.exec(text);
  return literal ? literal[1] : "";
}

test("a report in the other language leaves the export language as it was", async () => {
  const page = b.page;
  await openExports(page);
  assert.equal(await page.inputValue("#report-lang"), "fr");
  await page.selectOption("#report-lang", "en");
  await page.check("#report-teaser");
  await page.click("#report-go");
  const file = await page.locator(".produced .report-path").textContent({ timeout: 120000 });
  assert.equal(pdfTitle(fs.readFileSync(file)), "SEO overview — exemple.test");
  const config = JSON.parse(fs.readFileSync(path.join(app.dataDir, "config.json"), "utf8"));
  assert.equal(config.lang ?? "fr", "fr");

  await page.evaluate(() => document.querySelector(".produced").remove());
  await page.selectOption("#report-lang", "fr");
  await page.click("#report-go");
  const french = await page.locator(".produced .report-path").textContent({ timeout: 120000 });
  assert.equal(pdfTitle(fs.readFileSync(french)), "Aperçu SEO — exemple.test");
});

test("the hygiene report needs an earlier run of the project", async () => {
  const page = b.page;
  await page.goto(`${app.url}/`);
  // A project with a single run has nothing to compare.
  const lone = makePages(5, "seul.test");
  await writeRun(app.dataDir, "seul.test", "20250201_100000", makeMeta("20250201_100000", "seul.test", lone), lone);
  await page.goto(`${app.url}/`);
  await page.getByRole("button", { name: /Ouvrir seul\.test/ }).click();
  await page.locator("#tab-exports").click();
  await page.check("#report-hygiene");
  await page.getByRole("note").filter({ hasText: "Aucun autre run de ce projet à comparer" }).waitFor();
  assert.ok(await page.isDisabled("#report-go"));
  await page.check("#report-audit");
  assert.ok(!(await page.isDisabled("#report-go")));
});

test("inside the native window, exports and copies go through its interface", async () => {
  const ctx = b.context;
  const pickDir = path.join(outside, "choisi");
  const page = await ctx.newPage();
  await page.addInitScript((pick) => {
    window.__bridgeCalls = [];
    const record = (op, value) => (...args) => {
      window.__bridgeCalls.push([op, ...args]);
      return new Promise((resolve, reject) => setTimeout(() => (value instanceof Error ? reject(value) : resolve(typeof value === "function" ? value(...args) : value)), 20));
    };
    // The test says when the window is in the background.
    Object.defineProperty(document, "hidden", { configurable: true, get: () => window.__hidden === true });
    // Published late, then announced, as a window may do.
    setTimeout(() => {
      Object.defineProperty(window, "nativeBridge", {
        value: Object.freeze({
          export: record("export", (fmt) => (fmt === "jsonl" ? null : fmt === "sitemap" ? Promise.reject(new Error("disque plein")) : `/choisi/export.${fmt}`)),
          pick_folder: record("pick_folder", pick),
          save_copy: record("save_copy", (p) => `${p}.copie.pdf`),
          notify: record("notify", false),
        }),
      });
      window.dispatchEvent(new Event("nativebridgeready"));
    }, 0);
  }, pickDir);
  const prep = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/export-prep")) prep.push(JSON.parse(r.postData()));
  });
  try {
    await openExports(page);
    assert.equal(await page.textContent("#export-csv"), "Enregistrer CSV…");
    await page.click("#export-xlsx");
    await page.locator(".result.ok", { hasText: "Enregistré : /choisi/export.xlsx" }).waitFor();
    // The hints of this run went first, all three members present.
    assert.equal(prep.length, 1);
    assert.deepEqual(Object.keys(prep[0]).sort(), ["cocoons", "issues", "keywords"]);
    const bare = pages.find((p) => p.status === 200 && !p.meta_description);
    assert.ok(prep[0].issues["Meta description manquante"].some((row) => row.url === bare.url));
    await page.click("#export-jsonl");
    await page.locator(".result", { hasText: "Enregistrement annulé." }).waitFor();
    await page.click("#export-sitemap");
    await page.getByRole("alert").filter({ hasText: "disque plein" }).waitFor();

    // The folder dialog fills the delivery folder; the report lands there and
    // a copy is offered through the save dialog.
    await page.click("#deliver-pick");
    await page.waitForFunction((p) => document.querySelector("#deliver-dest").value === p, pickDir);
    await page.check("#report-teaser");
    await page.evaluate(() => (window.__hidden = true));
    await page.click("#report-go");
    const file = await page.locator(".produced .report-path").textContent({ timeout: 120000 });
    await page.evaluate(() => (window.__hidden = false));
    assert.equal(path.dirname(file), pickDir);
    await page.click("#report-save-copy");
    await page.locator(".toast", { hasText: `${file}.copie.pdf` }).waitFor();
    const calls = await page.evaluate(() => window.__bridgeCalls);
    assert.deepEqual(
      calls.map((c) => c[0]),
      ["export", "export", "export", "pick_folder", "notify", "save_copy"],
    );
    assert.deepEqual(calls.slice(0, 3).map((c) => c[1]), ["xlsx", "jsonl", "sitemap"]);
    assert.deepEqual(calls[4], ["notify", "Rapport produit"]);
    assert.deepEqual(calls[5], ["save_copy", file]);
    assert.equal(JSON.parse(fs.readFileSync(path.join(app.dataDir, "config.json"), "utf8")).deliver_map[HOST], pickDir);
  } finally {
    await page.close();
  }
});

test("the tab in both languages: labels, keyboard, contrast, screenshots", async () => {
  const page = b.page;
  await openExports(page);
  for (const lang of ["fr", "en"]) {
    await page.selectOption("#export-lang", lang);
    await page.locator("#files-title", { hasText: lang === "fr" ? "Fichiers de données" : "Data files" }).waitFor();
    assert.deepEqual(await unlabelledControls(page, ".exports-tab"), []);
    assert.deepEqual(await lowContrastTexts(page, ".exports-tab"), []);
    assert.deepEqual(await unreachedByTab(page, ".exports-tab"), []);
    await page.locator("#panel-exports").evaluate((el) => el.scrollTo(0, 0));
    await screenshot(page, `exports-${lang}`);
    await page.locator("#reports-title").evaluate((el) => el.scrollIntoView({ block: "start" }));
    await screenshot(page, `exports-reports-${lang}`);
  }
  await page.selectOption("#export-lang", "fr");
  assert.deepEqual(b.problems, []);
});
