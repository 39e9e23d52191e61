// The live view of one crawl ("#/crawl/<id>"): progress, pace, estimated
// queue, the latest URLs with their status, errors and slow-downs as they come.
import { openSavedRun, pagesPerSecond, pauseCrawl, resumeCrawl, showTrap, stopCrawl } from "./crawls.js";
import { h, replaceChildren, setText } from "./dom.js";
import { originOf, relativeUrl, statusChain, statusClass } from "./format.js";
import { navigate } from "./router.js";
import { state, subscribe } from "./state.js";
import { T_CRAWLS, fmtInt, fmtDec } from "./texts.js";
import { T_LIVE as T } from "./texts_livecrawl.js";

let view = null; // {id, root, parts…} while the live view is on screen

subscribe("crawls-rendered", () => {
  if (!view) return;
  if (!view.root.isConnected) {
    view = null;
    return;
  }
  update();
});

function stat(label, hint) {
  const value = h("div", { class: "live-value" });
  const box = h("div", { class: "live-stat", title: hint || null }, h("div", { class: "live-label", text: label }), value);
  return { box, value };
}

export function showLiveCrawl(container, id) {
  const m = state.crawls.get(id);
  if (!m) {
    view = null;
    replaceChildren(
      container,
      h(
        "div",
        { class: "card" },
        h("p", { text: T.unknown }),
        h("button", { type: "button", class: "btn", text: T.back, onclick: () => navigate([]) }),
      ),
    );
    return;
  }
  const stats = {
    pages: stat(T.pages),
    rate: stat(T.rate),
    queue: stat(T.queue, T.queueHint),
    elapsed: stat(T.elapsed),
    throttled: stat(T.throttled),
  };
  const title = h("h2", { class: "live-title" });
  const badge = h("span", { class: "badge" });
  const actions = h("div", { class: "live-actions" });
  const bar = h("progress", { class: "load-bar", "aria-label": T.progress });
  const message = h("p", { class: "muted live-msg", role: "status" });
  const latest = h("tbody", {});
  const events = h("ul", { class: "live-events" });
  const root = h(
    "section",
    { class: "live-view", "aria-labelledby": "live-title" },
    h("header", { class: "live-head" }, h("div", { class: "live-name" }, title, badge), actions),
    bar,
    message,
    h("div", { class: "live-stats" }, Object.values(stats).map((s) => s.box)),
    h(
      "div",
      { class: "live-grid" },
      h(
        "div",
        { class: "card live-latest" },
        h("h3", { text: T.latest }),
        h(
          "table",
          { class: "live-table" },
          h("thead", {}, h("tr", {}, h("th", { scope: "col", text: T.cols.status }), h("th", { scope: "col", text: T.cols.url }), h("th", { scope: "col", class: "num", text: T.cols.time }))),
          latest,
        ),
      ),
      h("div", { class: "card live-events-card" }, h("h3", { text: T.events }), events),
    ),
  );
  title.id = "live-title";
  replaceChildren(container, root);
  view = { id, root, stats, title, badge, actions, bar, message, latest, events, lastRecent: null, lastEvents: -1, actionKey: "" };
  update();
}

function eventText(e) {
  if (e.kind === "throttle") return T.throttleCount(e.data);
  if (e.kind === "pageError") return `${e.data.url} — ${e.data.error || T.networkError}`;
  return String(e.data || "");
}

function update() {
  const m = state.crawls.get(view.id);
  if (!m) return;
  const v = view;
  setText(v.title, T.title(m.domain || m.url || m.id));
  setText(v.badge, T_CRAWLS.status[m.status] || m.status);
  v.badge.className = `badge st-${m.status}`;
  const running = m.status === "running" || m.status === "paused";
  setText(v.stats.pages.value, fmtInt(m.total));
  setText(v.stats.rate.value, fmtDec(pagesPerSecond(m)));
  setText(v.stats.queue.value, running ? fmtInt(Math.max(0, m.pending)) : "0");
  const seconds = m.done ? Number(m.done.elapsed_s) || 0 : m.elapsed_s || (performance.now() - m.startedAt) / 1000;
  setText(v.stats.elapsed.value, T.duration(Math.round(seconds)));
  setText(v.stats.throttled.value, fmtInt(m.throttled));
  if (running) {
    const known = m.total + Math.max(0, m.pending);
    v.bar.max = Math.max(1, known);
    v.bar.value = m.total;
  } else {
    v.bar.max = 1;
    v.bar.value = 1;
  }
  setText(v.message, m.message || (m.done ? T_CRAWLS.summary(m.done.total ?? m.total, m.done.elapsed_s || 0) : ""));

  // Actions: the same as the crawl's card, the stop asked first.
  const items = [];
  if (m.trap && m.status === "paused") items.push(["trap", T_CRAWLS.trapPending, () => showTrap(m.id), "warn"]);
  if (m.status === "running") {
    items.push(["pause", T_CRAWLS.pause, () => pauseCrawl(m.id), "ghost"]);
    items.push(["stop", T_CRAWLS.stop, () => stopCrawl(m.id), "danger"]);
  } else if (m.status === "paused") {
    items.push(["resume", T_CRAWLS.resume, () => resumeCrawl(m.id), "ghost"]);
    items.push(["stop", T_CRAWLS.stop, () => stopCrawl(m.id), "danger"]);
  } else if (m.done && m.done.saved && !m.deleted) {
    items.push(["open", T_CRAWLS.openRun, () => openSavedRun(m), "primary"]);
  }
  const key = items.map((i) => i[0]).join("|");
  if (key !== v.actionKey) {
    v.actionKey = key;
    replaceChildren(v.actions, items.map(([, label, fn, kind]) => h("button", { type: "button", class: `btn ${kind}`, text: label, onclick: fn })));
  }

  // Latest URLs, newest first.
  const last = m.recent.length ? m.recent[m.recent.length - 1] : null;
  if (last !== v.lastRecent) {
    v.lastRecent = last;
    const origin = originOf(m.url || (m.recent[0] && m.recent[0].url));
    const rows = m.recent.slice(-30).reverse().map((r) =>
      h(
        "tr",
        {},
        h("td", { class: `sc-${statusClass(r.status)} nowrap`, text: statusChain(r.status, r.chain, T.networkError) }),
        h("td", { class: "mono break", title: r.url, text: relativeUrl(r.url, origin) }),
        h("td", { class: "num", text: T.ms(r.time) }),
      ),
    );
    replaceChildren(v.latest, rows.length ? rows : h("tr", {}, h("td", { colspan: 3, class: "muted", text: T.latestEmpty })));
  }
  const stamp = m.events.length ? m.events[m.events.length - 1].at + m.events.length : 0;
  if (stamp !== v.lastEvents) {
    v.lastEvents = stamp;
    const items2 = m.events.slice(-30).reverse().map((e) =>
      h("li", { class: `ev-${e.kind}` }, h("span", { class: "ev-kind", text: T.kinds[e.kind] || e.kind }), h("span", { class: "break", text: eventText(e) })),
    );
    replaceChildren(v.events, items2.length ? items2 : h("li", { class: "muted", text: T.eventsEmpty }));
  }
}
