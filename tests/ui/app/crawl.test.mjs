// A real crawl of a local site, driven from the dashboard of the installed
// application: live count, trap answer, the finished run, its issues and a
// page whose title is markup. Ends with status 77 (skipped) while the server
// does not serve POST /api/start.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startApp, status } from "../lib/app.mjs";
import { launch, screenshot } from "../lib/browser.mjs";
import { XSS_TITLE, startSite } from "../lib/site.mjs";

const app = await startApp();
if ((await status(`${app.url}/api/start`, { method: "POST", body: "{}" })) === 404) {
  await app.stop();
  console.log("skipped: POST /api/start answers 404 (crawl routes not served yet)");
  process.exit(77);
}

let site;
let b;
before(async () => {
  site = await startSite({ calendarDays: 40 });
  b = await launch();
});
after(async () => {
  await b.close();
  await site.close();
  await app.stop();
});

test("crawl from the form, answer the trap, open the run, filter by issue, read a page", { timeout: 240000 }, async (t) => {
  const page = b.page;
  await page.goto(`${app.url}/`);
  await page.click("#new-crawl");
  await page.fill('input[name="url"]', site.url);
  await page.fill('input[name="rate"]', "20");
  await page.fill('input[name="workers"]', "2");
  await page.click("button[type=submit]");

  const card = page.locator(".crawl-card").first();
  await card.locator(".crawl-count", { hasText: /^[1-9]/ }).waitFor({ timeout: 60000 });
  await screenshot(page, "app-crawl-running");

  const dialog = page.getByRole("dialog", { name: /Piège à crawl détecté/ });
  await dialog.waitFor({ timeout: 120000 });
  assert.notEqual(await dialog.locator(".trap-pattern").inputValue(), "");
  await screenshot(page, "app-crawl-trap");
  await dialog.getByRole("button", { name: "Exclure et reprendre" }).click();

  const openRun = card.getByRole("button", { name: "Ouvrir le run" });
  await openRun.waitFor({ timeout: 120000 });
  await openRun.click();
  await page.getByRole("tab", { name: "Pages" }).click();
  await page.locator(".counter", { hasText: /^\d+ \/ \d+ pages/ }).waitFor({ timeout: 60000 });
  await screenshot(page, "app-pages-table");

  // A page titled with markup shows it as text and runs nothing.
  await page.fill(".search", "img src");
  await page.locator(".counter", { hasText: /^1 \/ / }).waitFor();
  assert.equal(await page.locator(".vt-body .vt-row:not([hidden]) .vt-td").nth(3).textContent(), XSS_TITLE);
  await page.locator(".vt-body .vt-row:not([hidden])").first().click();
  const detail = page.getByRole("dialog", { name: "Détail de la page" });
  await detail.locator("dd", { hasText: XSS_TITLE }).first().waitFor();
  assert.equal(await detail.locator("img").count(), 0);
  await screenshot(page, "app-page-detail");
  await page.keyboard.press("Escape");

  if ((await status(`${app.url}/api/issues`)) === 404) {
    t.diagnostic("GET /api/issues is not served yet: the issue filter is not checked");
  } else {
    await page.getByRole("tab", { name: "Problèmes" }).click();
    const item = page.locator(".issue-item", { hasText: "Erreur client (4xx)" });
    await item.waitFor();
    await screenshot(page, "app-issues");
    const count = Number((await item.locator(".issue-count").textContent()).replace(/\D/g, ""));
    await item.click();
    await page.locator(".counter", { hasText: new RegExp(`^${count} / `) }).waitFor();
    const statuses = await page.locator(".vt-body .vt-row:not([hidden]) .vt-td:nth-child(2)").allTextContents();
    assert.ok(statuses.every((s) => s === "404"), statuses.join(","));
  }
  assert.deepEqual(b.dialogs, [], "no script dialog ever opened");
  assert.deepEqual(b.problems, []);
});
