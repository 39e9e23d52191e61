// Dashboard benchmark: the page graph of the Clusters tab with 1,200 nodes
// and 6,000 edges (the largest graph the analysis keeps), panned by a
// scripted mouse drag in Chromium. Frames per second come from
// requestAnimationFrame timestamps during the drag; the worst frame interval
// and the long tasks are reported too.
//
//   node bench/ui_graph_pan.mjs [build dir] [seconds]
//
// Needs the build's e2e-prefix install, vk_run_writer and ui-node (the test
// fixtures make them: ctest -R 'e2e_install|ui_npm_install').
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] || path.join(here, "..", "build"));
const seconds = Number(process.argv[3] || 4);
process.env.VK_UI_NODE_DIR ||= path.join(build, "ui-node");
process.env.VK_E2E_BIN ||= path.join(build, "e2e-prefix", "bin", "seo-quandrelix");
process.env.VK_RUN_WRITER ||= path.join(build, "tests", "ui", "vk_run_writer");

const { startApp, writeRun } = await import("../tests/ui/lib/app.mjs");
const { launch, watchLongTasks } = await import("../tests/ui/lib/browser.mjs");
const { makeMeta, makePages } = await import("../tests/ui/lib/runs.mjs");

const NODES = 1200;
const EDGES = 6000;
const CLUSTERS = 40;
const HOST = "graphe.test";
const RUN_ID = "20250314_093000";

function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

// A cocoons result shaped like the analysis's: clusters placed on a sunflower,
// nodes around their cluster's centre, edges mostly inside clusters.
function cocoons(pages) {
  const rnd = seeded(7);
  const clusters = [];
  for (let k = 0; k < CLUSTERS; k += 1) {
    const rho = 0.46 * Math.sqrt((k + 0.5) / CLUSTERS);
    const th = k * 2.399963229;
    clusters.push({ theme: [`theme${k}`, `sujet${k}`], size: 30, hub: pages[k].url, cohesion: 0.4, pages: [pages[k].url], missing_links: [], pos: [0.5 + rho * Math.cos(th), 0.5 + rho * Math.sin(th)], r: 0.05 });
  }
  const nodes = [];
  const perCluster = new Array(CLUSTERS).fill(0);
  for (let i = 0; i < NODES; i += 1) {
    const c = i % 41 === 40 ? -1 : i % CLUSTERS;
    const [cx, cy] = c < 0 ? [0.5, 0.5] : clusters[c].pos;
    const spread = c < 0 ? 0.47 : 0.05;
    const j = c < 0 ? i : (perCluster[c] += 1);
    const d = spread * Math.sqrt((j + 0.5) / 30);
    const clamp = (v) => Math.min(0.985, Math.max(0.015, v));
    nodes.push({ x: clamp(cx + d * Math.cos(j * 2.399963229)), y: clamp(cy + d * Math.sin(j * 2.399963229)), c, hub: i < CLUSTERS, url: pages[i].url, pr: Math.round((1 - i / NODES) * 10000) / 10000 });
  }
  const edges = [];
  while (edges.length < EDGES) {
    const a = Math.floor(rnd() * NODES);
    const sameCluster = rnd() < 0.7;
    let b2 = Math.floor(rnd() * NODES);
    if (sameCluster && nodes[a].c >= 0) b2 = (a + CLUSTERS * (1 + Math.floor(rnd() * 25))) % NODES;
    if (a === b2) continue;
    const intra = nodes[a].c >= 0 && nodes[a].c === nodes[b2].c ? 1 : 0;
    const flags = rnd() < 0.15 ? 1 : rnd() < 0.05 ? 4 : 0;
    edges.push([a, b2, intra, flags, "ancre"]);
  }
  return {
    engine: "tfidf",
    analyzed: NODES,
    total_pages: NODES,
    note: "",
    clusters,
    graph: { nodes, edges },
    missing_list: [],
    orphan_urls: [],
    unclustered_urls: [],
    orphans_ranked: [],
    unclustered_ranked: [],
    nav_suggestions: [],
    has_ctx: true,
    metrics: { clusters: CLUSTERS, clustered_pages: 1150, unclustered: 50, orphans: 0, missing_links_total: 0, homogeneous: false },
  };
}

const pages = makePages(NODES, HOST);
const app = await startApp();
await writeRun(app.dataDir, HOST, RUN_ID, makeMeta(RUN_ID, HOST, pages, { cocoons: cocoons(pages) }), pages);

const b = await launch();
const page = b.page;
await watchLongTasks(page);
await page.goto(`${app.url}/`);
await page.locator(".run-open").first().click();
await page.evaluate(() => (window.__long = []));
await page.getByRole("tab", { name: "Cocons" }).click();
const canvas = page.locator("#panel-clusters canvas.graph-canvas");
await canvas.waitFor();
await page.waitForTimeout(1000);
const openLong = await page.evaluate(() => window.__long);
await canvas.scrollIntoViewIfNeeded();
await page.waitForTimeout(500);
const box = await canvas.boundingBox();

// Scripted pan inside the page: one pointer move per animation frame, the
// way a fast drag arrives, with no round trip to the test driver in between.
// Two paths: a circle (the picture stays within the pre-rendered margin) and
// a long sweep of 6 px per frame (the scene is rendered again each time the
// pan passes the margin).
const scripted = (sweep) => page.evaluate(async ([ms, sweep]) => {
  window.__long = [];
  const c = document.querySelector("#panel-clusters canvas.graph-canvas");
  const r = c.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  const fire = (type, x, y) =>
    c.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, pointerId: 1, isPrimary: true, bubbles: true, buttons: type === "pointerup" ? 0 : 1 }));
  fire("pointerdown", cx, cy);
  const frames = [];
  const t0 = performance.now();
  await new Promise((done) => {
    let k = 0;
    const tick = (t) => {
      frames.push(t);
      k += 1;
      if (sweep) fire("pointermove", cx + k * 6, cy + k * 2);
      else fire("pointermove", cx + Math.cos(k / 20) * 150, cy + Math.sin(k / 20) * 120);
      if (t - t0 < ms) requestAnimationFrame(tick);
      else done();
    };
    requestAnimationFrame(tick);
  });
  fire("pointerup", cx, cy);
  return { frames, long: window.__long };
}, [seconds * 1000, sweep]);
const circle = await scripted(false);
const sweep = await scripted(true);
// Zoomed in 7.5 times: the graph no longer fits one picture, so the view is
// rendered with a margin and again each time the sweep passes it.
await canvas.focus();
for (let i = 0; i < 9; i += 1) await page.keyboard.press("+");
await page.waitForTimeout(300);
const zoomed = await scripted(true);
await page.keyboard.press("0");

// The same with the real mouse of the test driver (moves arrive as fast as
// the driver sends them).
await page.evaluate(() => {
  window.__frames = [];
  window.__long = [];
  const tick = (t) => {
    window.__frames.push(t);
    if (window.__recording) requestAnimationFrame(tick);
  };
  window.__recording = true;
  requestAnimationFrame(tick);
});
const cx = box.x + box.width / 2;
const cy = box.y + box.height / 2;
await page.mouse.move(cx, cy);
await page.mouse.down();
const t0 = Date.now();
let k = 0;
while (Date.now() - t0 < seconds * 1000) {
  k += 1;
  await page.mouse.move(cx + Math.cos(k / 20) * 150, cy + Math.sin(k / 20) * 120);
}
await page.mouse.up();
const mouse = await page.evaluate(() => {
  window.__recording = false;
  return { frames: window.__frames, long: window.__long };
});
await b.close();
await app.stop();

function report(name, { frames, long }) {
    const gaps = frames.slice(1).map((t, i) => t - frames[i]).sort((a, c) => a - c);
  const span = frames[frames.length - 1] - frames[0];
  const fps = ((frames.length - 1) * 1000) / span;
  const pct = (p) => gaps[Math.min(gaps.length - 1, Math.floor(p * gaps.length))];
  console.log(`${name}: ${frames.length - 1} frames in ${span.toFixed(0)} ms → ${fps.toFixed(1)} frames/s; interval median ${pct(0.5).toFixed(1)} ms, 95th ${pct(0.95).toFixed(1)} ms, worst ${gaps[gaps.length - 1].toFixed(1)} ms; long tasks ${long.length}${long.length ? ` (longest ${Math.max(...long).toFixed(0)} ms)` : ""}`);
}
console.log(`Page graph pan: ${NODES} nodes, ${EDGES} edges, ${seconds} s per drag`);
console.log(`opening the Clusters tab: long tasks ${openLong.length}${openLong.length ? ` (longest ${Math.max(...openLong).toFixed(0)} ms)` : ""}`);
report("scripted pan, circle (one move per frame)", circle);
report("scripted pan, long sweep (one move per frame)", sweep);
report("scripted pan, long sweep at zoom 7.5", zoomed);
report(`mouse drag (${k} moves from the driver)`, mouse);
