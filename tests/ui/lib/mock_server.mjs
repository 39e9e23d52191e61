// A scripted stand-in for the application's server, speaking its routes and
// events, so the dashboard's own behaviour can be tested in Chromium without
// a crawler. Crawls are played from a script: pages at a steady pace, one
// trap report that pauses the crawl, then the end.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { CATALOGUE, compactPages, issueMap, makeMeta, makePages } from "./runs.mjs";

export async function startMock({ staticDir, pageDelayMs = 30, crawlPages = 12, trapAt = 5 } = {}) {
  const dir = staticDir || process.env.VK_UI_STATIC;
  const clients = new Set();
  const state = {
    config: { rate: 2.0, workers: 5, render: false, image_weights: false, check_external: false, ua_select: "", ua_custom: "", max_pages: 0, max_depth: -1, exclude: [], include: [], bo_url: "", lang: "fr", deliver_map: {} },
    runs: new Map(), // "project|id" → {project, meta, sitemap, pages, locked}
    crawls: new Map(),
    seq: 0,
    active: null,
    requests: [], // [method, target, body] of API calls, for assertions
  };

  const broadcast = (event, data) => {
    const msg = `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
    for (const res of clients) res.write(msg);
  };

  function addRun(project, id, pages, metaExtra) {
    const meta = makeMeta(id, project, pages, metaExtra);
    state.runs.set(`${project}|${id}`, { project, meta, sitemap: [], pages });
  }

  function projects() {
    const byProject = new Map();
    for (const r of state.runs.values()) {
      if (!byProject.has(r.project)) byProject.set(r.project, []);
      byProject.get(r.project).push({
        project: r.project,
        domain: r.meta.domain,
        run_id: r.meta.run_id,
        crawled_at: r.meta.crawled_at || "",
        total_pages: r.pages.length,
        stopped: Boolean(r.meta.stopped || r.meta.en_cours),
        size_kb: Math.round(JSON.stringify(r.pages).length / 1024),
      });
    }
    return [...byProject.entries()].sort().map(([project, runs]) => {
      runs.sort((a, b) => (a.run_id < b.run_id ? 1 : -1));
      return { project, domain: runs[0].domain, runs };
    });
  }

  function playCrawl(c) {
    const tick = () => {
      if (c.stopRequested) return finish(c, true);
      if (c.status !== "running") return;
      if (c.sent === trapAt && !c.trapped) {
        c.trapped = true;
        c.status = "paused";
        c.trap = { signature: "/agenda?jour=", suggestion: "jour=", count: 30, is_product: false, sample: `${c.url}agenda?jour=30` };
        broadcast("trap", { ...c.trap, crawl_id: c.id });
        return;
      }
      if (c.sent >= c.pages.length) return finish(c, false);
      const p = c.pages[c.sent];
      c.sent += 1;
      const light = { ...p };
      delete light.text;
      delete light.security_headers;
      broadcast("page", { ...light, crawl_id: c.id });
      if (c.sent === 2) broadcast("phase", { message: "Exploration en cours…", crawl_id: c.id });
      c.timer = setTimeout(tick, pageDelayMs);
    };
    c.resume = () => {
      c.status = "running";
      c.trap = null;
      broadcast("resumed", { crawl_id: c.id });
      c.timer = setTimeout(tick, pageDelayMs);
    };
    broadcast("siteinfo", { cms: "WordPress", robots: {}, tech: {}, crawl_id: c.id });
    broadcast("sitemap", { urls: [], crawl_id: c.id });
    c.timer = setTimeout(tick, pageDelayMs);
  }

  function finish(c, stopped) {
    c.status = stopped ? "stopped" : "done";
    const pages = c.pages.slice(0, c.sent);
    const runId = `20250314_0930${String(c.seq).padStart(2, "0")}`;
    addRun(c.domain, runId, pages, { stopped });
    const meta = state.runs.get(`${c.domain}|${runId}`).meta;
    broadcast("done", { total: c.sent, elapsed_s: 3.2, stopped, saved: { run_id: runId, domain: c.domain, total_pages: c.sent }, crawl_audit: meta.crawl_audit, cocoons: {}, crawl_id: c.id });
  }

  const json = (res, data) => {
    const body = JSON.stringify(data);
    res.writeHead(200, { "Content-Type": "application/json; charset=utf-8", "Content-Length": Buffer.byteLength(body) });
    res.end(body);
  };
  const text400 = (res, msg) => {
    res.writeHead(400, { "Content-Type": "text/plain" });
    res.end(msg);
  };
  const notFound = (res) => {
    res.writeHead(404);
    res.end();
  };

  function crawlOf(body) {
    if (body.crawl_id) return state.crawls.get(body.crawl_id);
    return [...state.crawls.values()].find((c) => c.status === "running" || c.status === "paused");
  }

  const post = {
    "/api/config": (body) => {
      for (const k of Object.keys(body)) if (k in state.config) state.config[k] = body[k];
      return { ok: true, config: state.config };
    },
    "/api/start": (body, res) => {
      const url = String(body.url || "").trim();
      const rate = body.rate === undefined ? 3.0 : Number(body.rate);
      if (!Number.isFinite(rate) || rate < 0.1 || rate > 100) return text400(res, "rate hors plage (0.1 à 100)");
      if (!url) return text400(res, "URL manquante");
      const full = /^https?:\/\//.test(url) ? url : `https://${url}`;
      const domain = new URL(full).host;
      state.seq += 1;
      const c = { id: `c${state.seq}`, seq: state.seq, url: full.endsWith("/") ? full : `${full}/`, domain, status: "running", sent: 0, trap: null, pages: makePages(crawlPages, domain), body };
      state.crawls.set(c.id, c);
      playCrawl(c);
      return { ok: true, crawl_id: c.id };
    },
    "/api/resume-run": (body, res) => {
      const run = state.runs.get(`${body.project}|${body.run_id}`);
      if (!body.project || !body.run_id) return text400(res, "project/run_id manquant");
      state.seq += 1;
      const domain = run ? run.meta.domain : body.project;
      const c = { id: `c${state.seq}`, seq: state.seq, url: `https://${domain}/`, domain, status: "running", sent: 0, trap: null, pages: [], body };
      state.crawls.set(c.id, c);
      return { ok: true, crawl_id: c.id };
    },
    "/api/pause": (body) => {
      const c = crawlOf(body);
      if (!c || c.status !== "running") return { ok: false };
      c.status = "paused";
      clearTimeout(c.timer);
      return { ok: true };
    },
    "/api/resume": (body) => {
      const c = crawlOf(body);
      if (!c || c.status !== "paused") return { ok: false };
      c.resume();
      return { ok: true };
    },
    "/api/stop": (body) => {
      const c = crawlOf(body);
      if (!c) return { ok: false };
      c.stopRequested = true;
      if (c.status === "paused") finish(c, true);
      return { ok: true };
    },
    "/api/quit": () => ({ ok: true }),
    "/api/drop": (body) => ({ ok: state.crawls.delete(body.crawl_id) }),
    "/api/apply-rule": (body) => {
      const c = crawlOf(body);
      const patterns = (body.patterns || [body.pattern]).filter((p) => String(p || "").trim());
      if (!c) return { ok: true, added: 0 };
      c.rules = (c.rules || []).concat(patterns);
      if (body.resume !== false && c.status === "paused") c.resume();
      return { ok: true, added: patterns.length };
    },
  };

  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const target = req.url;
      const url = new URL(target, "http://x");
      if (target.startsWith("/api/")) state.requests.push([req.method, target, body]);
      if (req.method === "GET") {
        if (target === "/api/stream") {
          res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
          res.write(": ping\n\n");
          clients.add(res);
          res.on("close", () => clients.delete(res));
          return;
        }
        const q = (k) => url.searchParams.get(k) || "";
        switch (url.pathname) {
          case "/":
          case "/index.html": {
            const html = fs.readFileSync(path.join(dir, "index.html"));
            res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
            return res.end(html);
          }
          case "/logo.svg":
            res.writeHead(200, { "Content-Type": "image/svg+xml" });
            return res.end(fs.readFileSync(path.join(dir, "logo.svg")));
          case "/api/config":
            return json(res, state.config);
          case "/api/projects":
            return json(res, { projects: projects() });
          case "/api/crawls":
            return json(res, {
              crawls: [...state.crawls.values()].map((c) => ({ id: c.id, domain: c.domain, url: c.url, status: c.status, total: c.sent, run_id: null, elapsed_s: 0, throttled: 0, trap: c.trap })),
              max: 3,
            });
          case "/api/load": {
            const run = state.runs.get(`${q("project")}|${q("id")}`);
            if (!run) return notFound(res);
            state.active = run;
            const total = run.pages.length;
            broadcast("loadprogress", { done: 0, total, phase: "lecture" });
            const { pages, tables } = compactPages(run.pages);
            broadcast("loadprogress", { done: total, total, phase: "fini" });
            return json(res, { meta: { ...run.meta, sitemap: run.sitemap }, sitemap: run.sitemap, pages, tables });
          }
          case "/api/page": {
            const page = state.active && state.active.pages.find((p) => p.url === q("url"));
            return page ? json(res, { ...page, ngrams: {} }) : notFound(res);
          }
          case "/api/issues": {
            const run = state.runs.get(`${q("project")}|${q("id")}`) || state.active;
            if (!run) return json(res, { catalogue: CATALOGUE, issues: {} });
            return json(res, { catalogue: CATALOGUE, issues: issueMap(run.pages) });
          }
          default:
            return notFound(res);
        }
      }
      if (req.method === "POST") {
        if (url.pathname === "/api/delete-run" && target.startsWith("/api/delete-run")) {
          const key = `${url.searchParams.get("project")}|${url.searchParams.get("id")}`;
          const run = state.runs.get(key);
          if (run && run.locked) {
            return json(res, { ok: false, error: "Fichier verrouillé — un crawl, une vérification ou un export utilise encore ce run. Réessaie dans un instant." });
          }
          return json(res, { ok: state.runs.delete(key) });
        }
        const handler = post[target];
        if (!handler) return notFound(res);
        let data = {};
        try {
          data = body ? JSON.parse(body) : {};
        } catch (e) {
          return text400(res, "corps JSON malformé");
        }
        const out = handler(data, res);
        if (out) json(res, out);
        return;
      }
      res.writeHead(501);
      res.end();
    });
  });

  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    state,
    addRun,
    broadcast,
    // Ends every open event stream, as a network blip would.
    dropStreams() {
      for (const res of clients) res.destroy();
      clients.clear();
    },
    streamCount: () => clients.size,
    // A crawl the server knows that sends nothing by itself.
    addIdleCrawl(id, domain) {
      const c = { id, seq: 0, url: `https://${domain}/`, domain, status: "running", sent: 0, trap: null, pages: [] };
      c.resume = () => {
        c.status = "running";
        broadcast("resumed", { crawl_id: id });
      };
      state.crawls.set(id, c);
    },
    // Forgets the crawls (their timers stop), keeping runs and settings.
    resetCrawls() {
      for (const c of state.crawls.values()) clearTimeout(c.timer);
      state.crawls.clear();
    },
    close() {
      for (const c of state.crawls.values()) clearTimeout(c.timer);
      for (const res of clients) res.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}
