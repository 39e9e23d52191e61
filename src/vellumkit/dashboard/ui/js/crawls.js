// Running crawls: one card per crawl, kept live by the event stream, with the
// trap dialog and the end-of-crawl summary.
import { ApiError, getJson, postJson } from "./api.js";
import { h, replaceChildren, setText } from "./dom.js";
import { projectName } from "./format.js";
import { confirmModal, openModal, toast } from "./modal.js";
import { errorText } from "./newcrawl.js";
import { navigate } from "./router.js";
import { state, publish, subscribe } from "./state.js";
import { onEvent } from "./stream.js";
import { T_COMMON, T_CRAWLS as T, T_RAIL, fmtInt } from "./texts.js";

const RATE_WINDOW_MS = 10000;
let listEl = null;
let trapDialog = null; // {crawlId, close}

function model(id) {
  if (!state.crawls.has(id)) {
    state.crawls.set(id, {
      id,
      domain: "",
      url: "",
      status: "running",
      total: 0,
      run_id: null,
      elapsed_s: 0,
      throttled: 0,
      trap: null,
      message: "",
      errors: [],
      stamps: [], // arrival times of recent pages, for the rate
      recent: [], // latest pages {url, status, error, time}, newest last
      seen: new Map(), // URL without fragment → 1 discovered, 2 crawled
      pending: 0, // discovered internal URLs not crawled yet (an estimate of the queue)
      events: [], // slow-downs and messages as they come {at, kind, text}
      startedAt: performance.now(),
      deleted: false,
      sitemap: null,
      cms: "",
      done: null,
      el: null,
    });
  }
  return state.crawls.get(id);
}

export function pagesPerSecond(m) {
  const now = performance.now();
  while (m.stamps.length && now - m.stamps[0] > RATE_WINDOW_MS) m.stamps.shift();
  if (m.status !== "running" || m.stamps.length < 2) return 0;
  const span = Math.max(1000, now - m.stamps[0]);
  return (m.stamps.length * 1000) / span;
}

async function act(path, body) {
  try {
    const reply = await postJson(path, body);
    return reply;
  } catch (e) {
    toast(errorText(e), "error");
    return null;
  }
}

function buildCard(m) {
  const el = {
    root: h("article", { class: "crawl-card", "aria-label": m.domain || m.id, dataset: { crawl: m.id } }),
    domain: h("h3", { class: "crawl-domain" }),
    status: h("span", { class: "badge" }),
    count: h("span", { class: "crawl-count", "aria-live": "off" }),
    rate: h("span", { class: "muted" }),
    throttle: h("span", { class: "warn-text" }),
    info: h("div", { class: "crawl-info muted" }),
    message: h("div", { class: "crawl-msg" }),
    errors: h("ul", { class: "crawl-errors" }),
    summary: h("div", { class: "crawl-summary" }),
    actions: h("div", { class: "crawl-actions" }),
  };
  replaceChildren(
    el.root,
    h("div", { class: "crawl-head" }, el.domain, el.status),
    h("div", { class: "crawl-stats" }, el.count, el.rate, el.throttle),
    el.info,
    el.message,
    el.errors,
    el.summary,
    el.actions,
  );
  m.el = el;
  return el;
}

function button(label, onclick, kind = "ghost") {
  return h("button", { type: "button", class: `btn small ${kind}`, text: label, onclick });
}

function savedRunListed(m) {
  const saved = m.done && m.done.saved;
  return Boolean(saved && findRun(saved.run_id, saved.domain));
}

function renderActions(m) {
  const items = [];
  if (m.status === "running" || m.status === "paused") {
    const b = button(T.follow, () => navigate(["crawl", m.id]));
    b.title = T.followTitle;
    items.push(b);
  }
  if (m.trap && m.status === "paused") {
    items.push(button(T.trapPending, () => showTrap(m.id), "warn"));
  }
  if (m.status === "running") {
    items.push(button(T.pause, () => pauseCrawl(m.id)));
    items.push(button(T.stop, () => stopCrawl(m.id), "danger"));
  } else if (m.status === "paused") {
    items.push(button(T.resume, () => resumeCrawl(m.id)));
    items.push(button(T.stop, () => stopCrawl(m.id), "danger"));
  } else {
    // A deleted run is no longer offered (its file is gone).
    if (m.done && m.done.saved && !m.deleted) items.push(button(T.openRun, () => openSavedRun(m), "primary"));
    else if (m.done && m.done.saved && m.deleted) items.push(h("span", { class: "muted small", text: T.runGone }));
    items.push(button(T.drop, () => dropCrawl(m)));
  }
  if (m.status === "running" || m.status === "paused") {
    items.push(button(T.drop, () => dropCrawl(m)));
  }
  const key = items.map((b) => b.textContent).join("|");
  if (m.el.actions.dataset.key !== key) {
    m.el.actions.dataset.key = key;
    replaceChildren(m.el.actions, items);
  }
}

function renderCard(m) {
  const el = m.el || buildCard(m);
  const name = m.domain || m.url || m.id;
  setText(el.domain, name);
  if (el.root.getAttribute("aria-label") !== name) el.root.setAttribute("aria-label", name);
  setText(el.status, T.status[m.status] || m.status);
  el.status.className = `badge st-${m.status}`;
  setText(el.count, T_COMMON.pages(m.total));
  const pps = pagesPerSecond(m);
  setText(el.rate, pps > 0 ? T.pps(pps) : "");
  setText(el.throttle, m.throttled > 0 ? T.throttled(m.throttled) : "");
  const info = [];
  if (m.sitemap !== null) info.push(T.sitemap(m.sitemap));
  if (m.cms) info.push(T.cms(m.cms));
  setText(el.info, info.join(" · "));
  setText(el.message, m.message);
  if (el.errors.childElementCount !== m.errors.length) {
    replaceChildren(el.errors, m.errors.map((e) => h("li", { text: e })));
  }
  if (m.done) {
    const parts = [T.summary(m.done.total, m.done.elapsed_s)];
    const audit = Array.isArray(m.done.crawl_audit) ? m.done.crawl_audit : [];
    if (audit.length) {
      const fail = audit.filter((c) => c.status === "fail").length;
      const warn = audit.filter((c) => c.status === "warn").length;
      parts.push(T.auditCounts(fail, warn));
    }
    if (!m.done.saved) parts.push(T.notSaved);
    setText(el.summary, parts.join(" — "));
  } else {
    setText(el.summary, "");
  }
  renderActions(m);
  return el.root;
}

let renderTimer = 0;
function scheduleRender() {
  if (renderTimer) return;
  renderTimer = setTimeout(() => {
    renderTimer = 0;
    renderAll();
  }, 200);
}

export function renderAll() {
  publish("crawls-rendered");
  if (!listEl) return;
  if (!state.crawls.size) {
    replaceChildren(listEl, h("p", { class: "muted small", text: T_RAIL.noCrawl }));
    return;
  }
  const cards = [...state.crawls.values()].map(renderCard);
  const current = [...listEl.children];
  if (current.length !== cards.length || current.some((c, i) => c !== cards[i])) {
    replaceChildren(listEl, cards);
  }
}

let ticking = false;
export function mountCrawls(container) {
  listEl = container;
  // Cards are built again (texts of the current language).
  for (const m of state.crawls.values()) m.el = null;
  renderAll();
  if (ticking) return;
  ticking = true;
  // The rate decays while no page arrives.
  setInterval(() => {
    if ([...state.crawls.values()].some((m) => m.status === "running")) renderAll();
  }, 1000);
  subscribe("run-deleted", ({ project, id }) => {
    for (const m of state.crawls.values()) {
      const saved = m.done && m.done.saved;
      if (saved && saved.run_id === id && (projectName(saved.domain) === project || saved.domain === project)) m.deleted = true;
    }
    renderAll();
  });
  // A run deleted elsewhere (another window) is missing from a later listing.
  subscribe("projects-listed", () => {
    for (const m of state.crawls.values()) {
      if (m.done && m.done.saved && m.doneAt && state.projectsListedAt > m.doneAt + 1000 && !savedRunListed(m)) m.deleted = true;
    }
    renderAll();
  });
}

// Stopping ends the crawl for good: asked first.
export async function stopCrawl(id) {
  const m = state.crawls.get(id);
  const ok = await confirmModal(T.stopTitle, T.stopText((m && (m.domain || m.url)) || id), T.stop);
  if (!ok) return;
  await act("/api/stop", { crawl_id: id });
}

// kind: "throttle" (count), "phase" and "error" (server message), "pageError" ({url, error}).
function noteEvent(m, kind, data) {
  m.events.push({ at: Date.now(), kind, data });
  if (m.events.length > 50) m.events.shift();
}

function stripFragment(url) {
  const s = String(url || "");
  const i = s.indexOf("#");
  return i < 0 ? s : s.slice(0, i);
}

// Tracks the latest pages and the discovered URLs of a crawl.
function notePage(m, p) {
  m.recent.push({ url: p.url || "", status: p.status ?? null, error: p.error || "", time: Number(p.response_time_ms) || 0, chain: Array.isArray(p.redirect_chain) ? p.redirect_chain.map((x) => ({ status: x && x.status })) : [] });
  if (m.recent.length > 60) m.recent.shift();
  for (const u of [p.url, p.final_url]) {
    const key = stripFragment(u);
    if (!key) continue;
    const was = m.seen.get(key);
    if (was === 1) m.pending -= 1;
    if (was !== 2) m.seen.set(key, 2);
  }
  if (Array.isArray(p.internal_links)) {
    for (const l of p.internal_links) {
      const key = stripFragment(l && l.url);
      if (key && !m.seen.has(key)) {
        m.seen.set(key, 1);
        m.pending += 1;
      }
    }
  }
  if (p.error || p.status === null || p.status === undefined) noteEvent(m, "pageError", { url: p.url || "", error: p.error || "" });
}

// Summaries from the server (at start-up and after a reconnection).
export async function refreshCrawls() {
  let reply;
  try {
    reply = await getJson("/api/crawls");
  } catch (e) {
    if (!(e instanceof ApiError)) throw e;
    return;
  }
  state.maxCrawls = reply.max || state.maxCrawls;
  const seen = new Set();
  for (const c of reply.crawls || []) {
    seen.add(c.id);
    const m = model(c.id);
    Object.assign(m, {
      domain: c.domain || m.domain,
      url: c.url || m.url,
      status: c.status || m.status,
      total: Math.max(m.total, c.total || 0),
      run_id: c.run_id || m.run_id,
      elapsed_s: c.elapsed_s || 0,
      throttled: c.throttled || 0,
      trap: c.trap || null,
    });
    // A trap is asked about once; "decide later" leaves it on the card.
    if (m.trap && m.status === "paused" && !trapDialog && m.trapAsked !== m.trap.signature) showTrap(m.id);
  }
  // A crawl the server no longer knows (dropped elsewhere) leaves the list,
  // unless it ended here and still shows its summary.
  for (const id of [...state.crawls.keys()]) {
    if (!seen.has(id) && !state.crawls.get(id).done) state.crawls.delete(id);
  }
  renderAll();
}

// A pause has no event of its own: the reply tells.
export async function pauseCrawl(id) {
  const reply = await act("/api/pause", { crawl_id: id });
  const m = state.crawls.get(id);
  if (reply && reply.ok && m && m.status === "running") {
    m.status = "paused";
    renderAll();
  }
}

export async function resumeCrawl(id) {
  const reply = await act("/api/resume", { crawl_id: id });
  if (reply && reply.ok) onResumed({ crawl_id: id });
}

async function dropCrawl(m) {
  if (m.status === "running" || m.status === "paused") {
    const ok = await confirmModal(T.drop, T.dropRunning, T.drop);
    if (!ok) return;
  }
  await act("/api/drop", { crawl_id: m.id });
  state.crawls.delete(m.id);
  if (trapDialog && trapDialog.crawlId === m.id) trapDialog.close();
  renderAll();
}

export function openSavedRun(m) {
  const saved = m.done.saved;
  const run = findRun(saved.run_id, saved.domain);
  publish("open-run", { project: run ? run.project : projectName(saved.domain), id: saved.run_id });
}

function findRun(runId, domain) {
  for (const p of state.projects) {
    for (const r of p.runs || []) {
      if (r.run_id === runId && (r.domain === domain || p.project === projectName(domain))) return r;
    }
  }
  return null;
}

export function showTrap(id) {
  const m = state.crawls.get(id);
  if (!m || !m.trap) return;
  if (trapDialog) trapDialog.close();
  const trap = m.trap;
  m.trapAsked = trap.signature;
  const pattern = h("input", {
    type: "text",
    class: "trap-pattern",
    id: "trap-pattern",
    value: trap.suggestion || "",
    spellcheck: "false",
  });
  const body = [
    h("p", { text: T.trapIntro }),
    h(
      "dl",
      { class: "kv" },
      h("dt", { text: T.trapSignature }),
      h("dd", { class: "mono", text: trap.signature || "" }),
      h("dt", { text: T.trapCount }),
      h("dd", { text: fmtInt(trap.count || 0) }),
      h("dt", { text: T.trapSample }),
      h("dd", { class: "mono break", text: trap.sample || "" }),
    ),
    trap.is_product ? h("p", { class: "warn-text", text: T.trapProduct }) : null,
    h("div", { class: "field" }, h("label", { for: "trap-pattern", text: T.trapPattern }), pattern),
  ];
  const dialog = openModal({
    title: `${T.trapTitle} — ${m.domain || m.id}`,
    body,
    initialFocus: "#trap-pattern",
    actions: [
      { label: T.trapLater, kind: "ghost" },
      {
        label: T.trapIgnore,
        onClick: async () => {
          await resumeCrawl(id);
        },
      },
      {
        label: T.trapExclude,
        kind: "primary",
        onClick: async () => {
          const p = pattern.value.trim();
          const reply = await act("/api/apply-rule", {
            patterns: p ? [p] : [],
            resume: true,
            crawl_id: id,
          });
          if (reply && reply.ok) onResumed({ crawl_id: id });
        },
      },
    ],
    onClose: () => {
      if (trapDialog && trapDialog.crawlId === id) trapDialog = null;
    },
  });
  dialog.root.classList.add("trap-dialog");
  trapDialog = { crawlId: id, close: dialog.close };
}

function onResumed(data) {
  const m = state.crawls.get(data.crawl_id);
  if (!m) return;
  m.status = "running";
  m.trap = null;
  if (trapDialog && trapDialog.crawlId === data.crawl_id) trapDialog.close();
  scheduleRender();
}

export function crawlStarted(id) {
  const m = model(id);
  m.status = "running";
  renderAll();
  refreshCrawls();
}

export function wireCrawlEvents() {
  onEvent("page", (p) => {
    if (!p.crawl_id) return;
    const m = model(p.crawl_id);
    m.total += 1;
    m.stamps.push(performance.now());
    notePage(m, p);
    if (m.stamps.length > 2000) m.stamps.splice(0, m.stamps.length - 2000);
    if (!m.domain && p.url) {
      try {
        m.domain = new URL(p.url).host;
      } catch (e) {
        m.domain = "";
      }
    }
    scheduleRender();
  });
  onEvent("sitemap", (d) => {
    if (!d.crawl_id) return;
    model(d.crawl_id).sitemap = Array.isArray(d.urls) ? d.urls.length : 0;
    scheduleRender();
  });
  onEvent("siteinfo", (d) => {
    if (!d.crawl_id) return;
    model(d.crawl_id).cms = d.cms || "";
    scheduleRender();
  });
  onEvent("throttle", (d) => {
    if (!d.crawl_id) return;
    const m = model(d.crawl_id);
    m.throttled = d.count || 0;
    noteEvent(m, "throttle", m.throttled);
    scheduleRender();
  });
  onEvent("phase", (d) => {
    if (!d.crawl_id) return; // link-check phases carry a run key instead
    const m = model(d.crawl_id);
    m.message = d.message || "";
    if (m.message) noteEvent(m, "phase", m.message);
    scheduleRender();
  });
  onEvent("error_msg", (d) => {
    if (!d.crawl_id) return;
    const m = model(d.crawl_id);
    m.errors.push(d.message || "");
    noteEvent(m, "error", d.message || "");
    if (m.errors.length > 5) m.errors.shift();
    scheduleRender();
    // A failed crawl ends without `done`: its status comes from the summaries.
    setTimeout(refreshCrawls, 500);
  });
  onEvent("trap", (d) => {
    if (!d.crawl_id) return;
    const m = model(d.crawl_id);
    m.status = "paused";
    m.trap = {
      signature: d.signature,
      suggestion: d.suggestion,
      count: d.count,
      is_product: d.is_product,
      sample: d.sample,
    };
    renderAll();
    showTrap(d.crawl_id);
  });
  onEvent("resumed", onResumed);
  onEvent("done", (d) => {
    if (!d.crawl_id) return;
    const m = model(d.crawl_id);
    m.status = d.stopped ? "stopped" : "done";
    m.total = d.total ?? m.total;
    m.elapsed_s = d.elapsed_s || 0;
    m.trap = null;
    m.message = "";
    m.done = d;
    m.doneAt = Date.now();
    if (trapDialog && trapDialog.crawlId === d.crawl_id) trapDialog.close();
    renderAll();
    publish("projects-changed");
  });
}
