// Dashboard benchmark: a 40,000-page run opened, scrolled, filtered and sorted
// in Chromium, with the long tasks (over 50 ms) of the page's performance
// timeline per step. Baseline in the same run: one JSON.parse of the whole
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
const { launch } = await import("../tests/ui/lib/browser.mjs");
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
await page.addInitScript(() => {
  window.__long = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__long.push(e.duration);
  }).observe({ type: "longtask", buffered: true });
});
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
await step("open", async () => {
  await page.getByRole("button", { name: new RegExp(`Ouvrir ${HOST.replace(".", "\\.")}`) }).first().click();
  await counter(new RegExp(`^${total.replace(/\s/g, "\\s")} / `));
});
await step("scroll", async () => {
  const box = await page.locator(".vt-body").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 120; i += 1) await page.mouse.wheel(0, 1500);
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
