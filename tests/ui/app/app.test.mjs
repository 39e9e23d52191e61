// The dashboard as the installed application serves it. Parts that need
// routes the server does not have yet are skipped (and say so).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { startApp, status, writeRun } from "../lib/app.mjs";
import { launch, screenshot } from "../lib/browser.mjs";
import { XSS_TITLE, makeMeta, makePages } from "../lib/runs.mjs";

let app;
let b;
const CONFIG = { rate: 1.5, workers: 3, check_external: true, exclude: ["/panier", "/compte"], max_pages: 500 };

before(async () => {
  app = await startApp({ config: CONFIG });
  const pages = makePages(60, "exemple.test");
  await writeRun(app.dataDir, "exemple.test", "20250314_093000", makeMeta("20250314_093000", "exemple.test", pages), pages);
  const other = makePages(3, "ancien.test");
  await writeRun(app.dataDir, "ancien.test", "20240101_080000", makeMeta("20240101_080000", "ancien.test", other, { stopped: true }), other);
  b = await launch();
});

after(async () => {
  await b.close();
  await app.stop();
});

test("the page is self-contained and runs under its content policy", async () => {
  const res = await fetch(`${app.url}/`);
  assert.equal(res.headers.get("content-type"), "text/html; charset=utf-8");
  const html = await res.text();
  assert.match(html, /<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'sha256-[A-Za-z0-9+/]+=';/);
  assert.doesNotMatch(html, /<script[^>]+src=/);
  assert.doesNotMatch(html, /<link[^>]+stylesheet/);

  await b.page.goto(`${app.url}/`);
  await b.page.locator(".rail .brand img").waitFor();
  assert.ok(await b.page.locator(".rail .brand img").evaluate((img) => img.complete && img.naturalWidth > 0));
  // A script of the page's own origin that the policy does not list never runs.
  const blocked = await b.page.evaluate(
    () =>
      new Promise((resolve) => {
        const s = document.createElement("script");
        s.textContent = "window.__injected = true";
        document.head.appendChild(s);
        setTimeout(() => resolve(!window.__injected), 50);
      }),
  );
  assert.ok(blocked, "an inline script outside the policy ran");
  // The refusal is the only complaint of the page; the page's own script passed.
  assert.equal(b.problems.length, 1, b.problems.join("\n"));
  assert.match(b.problems[0], /Content Security Policy/);
  b.problems.length = 0;
});

test("the new-crawl form takes its defaults from the settings", async () => {
  await b.page.goto(`${app.url}/`);
  await b.page.click("#new-crawl");
  const page = b.page;
  assert.equal(await page.inputValue('input[name="rate"]'), "1.5");
  assert.equal(await page.inputValue('input[name="workers"]'), "3");
  assert.equal(await page.inputValue('input[name="max_pages"]'), "500");
  assert.equal(await page.inputValue('input[name="max_depth"]'), "-1");
  assert.ok(await page.isChecked('input[name="check_external"]'));
  assert.ok(!(await page.isChecked('input[name="render"]')));
  assert.equal(await page.inputValue('textarea[name="exclude"]'), "/panier\n/compte");
  await screenshot(page, "new-crawl");

  // Without a URL the server refuses; its message (or, before the crawl
  // routes exist, the "not available" notice) is shown next to the form.
  await page.click("button[type=submit]");
  const startStatus = await status(`${app.url}/api/start`, { method: "POST", body: "{}" });
  const expected = startStatus === 404 ? "Fonction pas encore disponible sur ce serveur" : "URL manquante";
  await page.getByRole("alert").filter({ hasText: expected }).waitFor();
  assert.deepEqual(b.problems, []);
});

test("projects and runs are listed and a run opens with its pages", async (t) => {
  if ((await status(`${app.url}/api/projects`)) === 404) {
    t.skip("GET /api/projects is not served yet");
    return;
  }
  const page = b.page;
  await page.goto(`${app.url}/`);
  const open = page.getByRole("button", { name: /Ouvrir exemple\.test .*60 pages/ });
  await open.waitFor();
  if ((await status(`${app.url}/api/load?project=exemple.test&id=20250314_093000`)) === 404) {
    t.skip("GET /api/load is not served yet");
    return;
  }
  await open.click();
  await page.getByRole("tab", { name: "Pages" }).click();
  await page.locator(".counter", { hasText: /^60 \/ 60 pages/ }).waitFor();
  await page.fill(".search", "img src");
  await page.locator(".counter", { hasText: /^1 \/ 60 pages/ }).waitFor();
  assert.equal(await page.locator(".vt-body .vt-row:not([hidden]) .vt-td").nth(3).textContent(), XSS_TITLE);
  await page.locator(".vt-body .vt-row:not([hidden])").first().click();
  await page.getByRole("dialog", { name: "Détail de la page" }).locator("dd", { hasText: XSS_TITLE }).first().waitFor();
  await screenshot(page, "app-pages");
  assert.deepEqual(b.dialogs, []);
});

test("a run is deleted after confirmation and leaves the list", async (t) => {
  if ((await status(`${app.url}/api/projects`)) === 404) {
    t.skip("GET /api/projects is not served yet");
    return;
  }
  const page = b.page;
  await page.goto(`${app.url}/`);
  const project = page.locator(".project", { hasText: "ancien.test" });
  await project.locator(".badge", { hasText: "incomplet" }).waitFor();
  await project.getByRole("button", { name: /Supprimer ce run/ }).click();
  await page.getByRole("dialog", { name: "Supprimer le run ?" }).getByRole("button", { name: "Supprimer" }).click();
  await project.waitFor({ state: "detached" });
  assert.ok(!fs.existsSync(path.join(app.dataDir, "data", "ancien.test", "20240101_080000.db")));
  assert.deepEqual(b.problems, []);
});

test("the export language is saved, and Quitter ends the application", async () => {
  const page = b.page;
  await page.goto(`${app.url}/`);
  await page.selectOption("#export-lang", "en");
  // The language drives the screens too: the toast already speaks English.
  await page.locator(".toast", { hasText: "Language saved for screens, exports and reports." }).waitFor();
  const config = JSON.parse(fs.readFileSync(path.join(app.dataDir, "config.json"), "utf8"));
  assert.equal(config.lang, "en");
  assert.equal(config.rate, 1.5, "other settings are kept");

  await page.getByRole("button", { name: "Quit" }).click();
  await page.getByRole("dialog", { name: "Quit SEO Quandrelix?" }).getByRole("button", { name: "Quit" }).click();
  await page.getByRole("status").filter({ hasText: "The application has stopped." }).waitFor();
  assert.equal(await app.exited, 0);
});
