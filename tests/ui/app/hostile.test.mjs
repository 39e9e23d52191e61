// A crawl of a hostile site through the installed application, started from the
// dashboard: the crawl ends by itself with sound records, and the pages'
// hostile texts are shown as text, never run. The peak memory is reported here
// and judged by bench/hostile_crawl.mjs.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, test } from "node:test";
import { startApp } from "../lib/app.mjs";
import { launch, screenshot } from "../lib/browser.mjs";
import { HOSTILE_TITLES, startHostileSite } from "../lib/hostile_site.mjs";

function peakKb(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : 0;
}

let app;
let site;
let b;
before(async () => {
  site = await startHostileSite();
  app = await startApp();
  b = await launch();
});
after(async () => {
  await b.close();
  await app.stop();
  await site.close();
});

test("a hostile site is crawled to its end and its texts stay text", { timeout: 300000 }, async (t) => {
  const page = b.page;
  await page.goto(`${app.url}/`);
  await page.click("#new-crawl");
  await page.fill('input[name="url"]', site.url);
  await page.fill('input[name="rate"]', "20");
  await page.fill('input[name="workers"]', "4");
  await page.click("button[type=submit]");

  const card = page.locator(".crawl-card").first();
  const openRun = card.getByRole("button", { name: "Ouvrir le run" });
  await openRun.waitFor({ timeout: 240000 });
  const crawls = await (await fetch(`${app.url}/api/crawls`)).json();
  assert.equal(crawls.crawls[0].status, "done");

  const projects = await (await fetch(`${app.url}/api/projects`)).json();
  const { project } = projects.projects[0];
  const runId = projects.projects[0].runs[0].run_id;
  const run = await (await fetch(`${app.url}/api/run?project=${project}&id=${runId}`)).json();
  const byPath = new Map(run.pages.map((p) => [new URL(p.url).pathname, p]));
  assert.equal(byPath.size, 9 + HOSTILE_TITLES.length, [...byPath.keys()].join(" "));
  assert.equal(byPath.get("/stall").status, null);
  assert.equal(byPath.get("/stall").error, "Timeout");
  for (const path of ["/bomb", "/big", "/endless", "/nested", "/links", "/nul"]) {
    assert.equal(byPath.get(path).status, 200, path);
  }
  assert.ok(byPath.get("/big").size_bytes <= 26214400 + 65536, "body capped");
  assert.equal(byPath.get("/links").external_links.length, 100000);
  assert.ok(!byPath.get("/nul").title.includes("\u0000"));

  await openRun.click();
  await page.getByRole("tab", { name: "Pages" }).click();
  await page.locator(".counter", { hasText: /^\d+ \/ \d+ pages/ }).waitFor({ timeout: 60000 });
  for (const title of HOSTILE_TITLES) {
    await page.fill(".search", title.slice(0, 12));
    // The filter applies after a short delay: wait for this title's row alone.
    await page.waitForFunction((t) => {
      const rows = [...document.querySelectorAll(".vt-body .vt-row:not([hidden])")];
      return rows.length === 1 && rows[0].querySelectorAll(".vt-td")[3]?.textContent === t;
    }, title);
    await page.locator(".counter", { hasText: /^1 \/ / }).waitFor();
    await page.locator(".vt-body .vt-row:not([hidden])").first().click();
    const detail = page.getByRole("dialog", { name: "Détail de la page" });
    await detail.locator("dd", { hasText: title }).first().waitFor();
    assert.equal(await detail.locator("img, svg[onload], script").count(), 0);
    await page.keyboard.press("Escape");
  }
  await screenshot(page, "app-hostile-run");
  assert.equal(await page.evaluate(() => window.__pwned), undefined, "no hostile script ran");
  assert.deepEqual(b.dialogs, []);
  assert.deepEqual(b.problems, []);

  t.diagnostic(`peak resident memory of the application: ${(peakKb(app.pid) / 1024).toFixed(1)} MiB`);
});
