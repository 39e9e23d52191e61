// Dashboard benchmark: a 40,000-page run opened on its overview, every tab
// shown, the pages scrolled, filtered, searched and sorted, a page's detail
// opened and the language switched, in Chromium, with the long tasks (over
// 50 ms) of the page's performance timeline per step; none should pass 200 ms. Baseline in the same run: one JSON.parse of the whole
// load reply, the single task the sliced parsing replaces.
//
//   node bench/ui_large_run.mjs [build dir] [pages]
//
// Needs the build's e2e-prefix install, vk_run_writer and ui-node (the test
// fixtures make them: ctest -R 'e2e_install|ui_npm_install').
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] || path.join(here, "..", "build"));
const count = Number(process.argv[3] || 40000);
process.env.VK_UI_NODE_DIR ||= path.join(build, "ui-node");
process.env.VK_E2E_BIN ||= path.join(build, "e2e-prefix", "bin", "seo-quandrelix");
process.env.VK_RUN_WRITER ||= path.join(build, "tests", "ui", "vk_run_writer");
process.env.VK_UI_STATIC ||= path.join(build, "resources", "vellumkit", "dashboard", "static");

const { startApp, status, writeRun } = await import("../tests/ui/lib/app.mjs");
const { launch, watchLongTasks } = await import("../tests/ui/lib/browser.mjs");
const { startMock } = await import("../tests/ui/lib/mock_server.mjs");
const { makeMeta, makePages } = await import("../tests/ui/lib/runs.mjs");

const RUN_ID = "20250314_093000";
const HOST = "grand.test";
const pages = makePages(count, HOST);

let server;
let label;
const app = await startApp();
await writeRun(app.dataDir, HOST, RUN_ID, makeMeta(RUN_ID, HOST, pages), pages);
if ((await status(`${app.url}/api/load?project=${HOST}&id=${RUN_ID}`)) === 404) {
  await app.stop();
  server = await startMock({});
  server.addRun(HOST, RUN_ID, pages);
  label = "scripted server (the application does not serve /api/load yet)";
} else {
  server = { url: app.url, close: () => app.stop() };
  label = "installed application";
}

const b = await launch();
const page = b.page;
await watchLongTasks(page);
await page.goto(`${server.url}/`);
await page.locator(".rail .brand").waitFor();

const results = [];
async function step(name, fn) {
  await page.evaluate(() => (window.__long = []));
  const t0 = Date.now();
  await fn();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
  const long = await page.evaluate(() => window.__long);
  results.push({ step: name, ms: Date.now() - t0, longest: Math.max(0, ...long), over200: long.filter((d) => d > 200).length, long: long.length });
}

const total = new Intl.NumberFormat("fr-FR").format(count);
const counter = (re) => page.locator(".counter", { hasText: re }).waitFor({ timeout: 300000 });
const tab = async (name) => {
  await page.getByRole("tab", { name }).click();
  await page.getByRole("tab", { name, selected: true }).waitFor({ timeout: 300000 });
};
// A run opens on its overview: charts of the pages at once, the synthesis
// when the server has computed it.
await step("open", async () => {
  await page.getByRole("button", { name: new RegExp(`Ouvrir ${HOST.replace(".", "\\.")}`) }).first().click();
  await page.locator(".ov-charts").waitFor({ timeout: 300000 });
});
await step("synthesis", async () => {
  await page.locator(".ov-plan, .overview-tab .form-error").first().waitFor({ timeout: 600000 });
});
await step("pages tab", async () => {
  await tab("Pages");
  await counter(new RegExp(`^${total.replace(/\s/g, "\\s")} / `));
});
await step("scroll", async () => {
  const box = await page.locator(".vt-body").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 120; i += 1) await page.mouse.wheel(0, 1500);
  await page.locator(".vt-body").focus();
  await page.keyboard.press("End");
});
await step("search", async () => {
  await page.fill(".search", "page-1");
  await counter(/^\d[\d\s]* \/ /);
});
await step("status filter", async () => {
  await page.fill(".search", "");
  await page.selectOption(".filters select >> nth=0", "4xx");
  await counter(/^\d[\d\s]* \/ /);
});
await step("issue filter", async () => {
  await page.click("text=Réinitialiser les filtres");
  const options = await page.locator(".issue-filter option").allTextContents();
  if (options.length > 1) await page.selectOption(".issue-filter", { index: 1 });
});
await step("sort by title", async () => {
  await page.click("text=Réinitialiser les filtres");
  await page.getByRole("button", { name: "Title" }).click();
});
await step("accent search", async () => {
  await page.click("text=Réinitialiser les filtres");
  await page.fill(".search", "conseils pratiques");
  await counter(/^\d[\d\s]* \/ /);
  await page.fill(".search", "");
});
await step("3xx filter", async () => {
  await page.selectOption(".status-filter", "3xx");
  await counter(/^\d[\d\s]* \/ /);
  await page.click("text=Réinitialiser les filtres");
});
await step("column chooser", async () => {
  await page.getByRole("button", { name: "Colonnes" }).click();
  await page.getByRole("checkbox", { name: "Mots" }).uncheck();
  await page.getByRole("checkbox", { name: "Mots" }).check();
  await page.getByRole("button", { name: "Colonnes" }).click();
});
await step("page detail", async () => {
  // The home page: every page links to it (the largest inbound list).
  await page.getByRole("button", { name: "Liens entrants" }).click();
  await page.getByRole("button", { name: "Liens entrants" }).click();
  await page.locator(".vt-body .vt-row:not([hidden])").first().click();
  await page.locator(".detail summary", { hasText: /Pages qui pointent ici/ }).waitFor({ timeout: 60000 });
  await page.keyboard.press("Escape");
});
await step("issues tab", async () => {
  await tab("Problèmes");
  await page.locator(".issue-entry").first().waitFor({ timeout: 300000 });
});
await step("audit tab", async () => {
  await tab("Audit");
  await page.locator(".audit-tab .check-item").first().waitFor();
});
await step("overview tab", async () => {
  await tab("Vue d'ensemble");
  await page.locator(".ov-charts").waitFor();
});
await step("language", async () => {
  await page.selectOption("#export-lang", "en");
  await page.getByRole("tab", { name: "Overview", selected: true }).waitFor({ timeout: 60000 });
  await page.getByRole("tab", { name: "Pages" }).click();
  await page.locator(".counter").waitFor();
  await page.selectOption("#export-lang", "fr");
  await page.getByRole("tab", { name: "Pages", selected: true }).waitFor({ timeout: 60000 });
});

// The analysis tabs: each opened, its server work awaited (link check,
// cluster scan, keyword report); the page must keep answering meanwhile.
const settled = (sel) => page.locator(sel).first().waitFor({ timeout: 600000 });
for (const [name, tab, sel] of [
  ["tab links", "Liens", "#panel-links .reconciled, #panel-links .notice, #panel-links .form-error"],
  ["tab clusters", "Cocons", "#panel-clusters .cluster-card, #panel-clusters .notice, #panel-clusters .form-error"],
  ["tab map", "Carte", "#panel-map form"],
  ["tab keywords", "Mots-clés", "#panel-keywords .terms, #panel-keywords .form-error"],
]) {
  if (!(await page.getByRole("tab", { name: tab }).count())) continue;
  await step(name, async () => {
    await page.getByRole("tab", { name: tab }).click();
    await settled(sel);
  });
}

// The topical map drawn from the Map tab (1,000 points, t-SNE): the server
// computes while the page keeps answering, then the scatter is drawn.
if (await page.getByRole("tab", { name: "Carte" }).count()) {
  await step("map draw", async () => {
    await page.getByRole("tab", { name: "Carte" }).click();
    await page.getByLabel("Points tracés au plus").fill("1000");
    await page.getByRole("button", { name: /Dessiner la carte|Redessiner la carte/ }).click();
    await settled("#panel-map canvas.map-canvas, #panel-map .notice, #panel-map .form-error");
  });
}

const baseline = await page.evaluate(async ([host, id]) => {
  const text = await (await fetch(`/api/load?project=${host}&id=${id}`)).text();
  const t0 = performance.now();
  JSON.parse(text);
  return { ms: performance.now() - t0, bytes: text.length };
}, [HOST, RUN_ID]);

await b.close();
await server.close();

console.log(`Dashboard with ${total} pages — ${label}`);
console.log(`load reply: ${(baseline.bytes / 1048576).toFixed(1)} MiB; one JSON.parse of it (baseline task): ${baseline.ms.toFixed(0)} ms`);
for (const r of results) {
  console.log(`${r.step.padEnd(14)} ${String(r.ms).padStart(6)} ms  long tasks ${String(r.long).padStart(3)}  longest ${r.longest.toFixed(0).padStart(4)} ms  over 200 ms: ${r.over200}`);
}
const worst = Math.max(...results.map((r) => r.longest));
console.log(`longest task / baseline parse: ${(worst / baseline.ms).toFixed(2)}`);
// A row of the closing table of `make bench` (bench/run.sh).
if (process.env.BENCH_TABLE) {
  const fmt = (v) => (Math.abs(v) >= 100 ? v.toFixed(0) : Math.abs(v) >= 10 ? v.toFixed(1) : v.toFixed(2));
  (await import("node:fs")).appendFileSync(
    process.env.BENCH_TABLE,
    `ui_large_run\tdashboard, ${total} pages: longest task\t${fmt(worst)}\tms\tx ${fmt(worst / baseline.ms)} (/ one JSON.parse)\n`,
  );
}
