// Memory of the installed application crawling a hostile site (gzip bomb,
// 200 MB page, endless body, 50,000 nested elements, 100,000 links, NUL bytes,
// markup titles, a stalled and a trickling server) over HTTP, as a user would.
// Prints the peak resident memory of the process against the 150 MiB goal,
// beside its resident memory when idle before the crawl, and the peak of its
// anonymous part (heap and stacks, without mapped library files), sampled ten
// times a second while the crawl runs.
//
//   node bench/hostile_crawl.mjs [build dir] [workers]
//
// Needs the build's e2e-prefix install (ctest -R e2e_install).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] || path.join(here, "..", "build"));
const workers = Number(process.argv[3] || 5);
process.env.VK_E2E_BIN ||= path.join(build, "e2e-prefix", "bin", "seo-quandrelix");

const { startApp } = await import("../tests/ui/lib/app.mjs");
const { startHostileSite } = await import("../tests/ui/lib/hostile_site.mjs");

const GOAL_MIB = 150;
const status = (pid) => fs.readFileSync(`/proc/${pid}/status`, "utf8");
const kb = (pid, field) => Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(status(pid))[1]);

const site = await startHostileSite();
const app = await startApp();
try {
  const idle = kb(app.pid, "VmRSS");
  const idleAnon = kb(app.pid, "RssAnon");
  let peakAnon = idleAnon;
  let peakAnonAt = 0;
  const started = Date.now();
  const sampler = setInterval(() => {
    try {
      const anon = kb(app.pid, "RssAnon");
      if (anon > peakAnon) {
        peakAnon = anon;
        peakAnonAt = (Date.now() - started) / 1000;
      }
    } catch {
      // the process is gone: the crawl's end reports it
    }
  }, 100);
  const res = await fetch(`${app.url}/api/start`, {
    method: "POST",
    body: JSON.stringify({ url: site.url, rate: 20, workers }),
  });
  if (!res.ok) throw new Error(`start refused: ${await res.text()}`);
  let crawl;
  for (;;) {
    await new Promise((r) => setTimeout(r, 500));
    crawl = (await (await fetch(`${app.url}/api/crawls`)).json()).crawls[0];
    if (!["running", "paused"].includes(crawl.status)) break;
  }
  clearInterval(sampler);
  const peak = kb(app.pid, "VmHWM");
  const after = kb(app.pid, "VmRSS");
  console.log(`crawl ${crawl.status}, ${crawl.total} pages, ${((Date.now() - started) / 1000).toFixed(1)} s, ${workers} workers`);
  console.log(`resident memory: idle ${(idle / 1024).toFixed(1)} MiB, peak ${(peak / 1024).toFixed(1)} MiB, after ${(after / 1024).toFixed(1)} MiB`);
  console.log(`anonymous memory: idle ${(idleAnon / 1024).toFixed(1)} MiB, peak ${(peakAnon / 1024).toFixed(1)} MiB (at ${peakAnonAt.toFixed(1)} s)`);
  console.log(`peak / goal (${GOAL_MIB} MiB): ${(peak / 1024 / GOAL_MIB).toFixed(2)} ${peak / 1024 <= GOAL_MIB ? "met" : "NOT met"}`);
  // A row of the closing table of `make bench` (bench/run.sh).
  if (process.env.BENCH_TABLE) {
    fs.appendFileSync(
      process.env.BENCH_TABLE,
      `hostile_crawl\tcrawl of a hostile site: peak RSS\t${(peak / 1024).toFixed(0)}\tMiB\tx ${(peak / 1024 / GOAL_MIB).toFixed(2)} (of the ${GOAL_MIB} MiB goal)\n`,
    );
  }
} finally {
  await app.stop();
  await site.close();
}
