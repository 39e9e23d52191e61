// The Links tab: the link check of the run (run, rejoin or stop it), its live
// progress, the classes of links as filterable lists with their source pages,
// and the reconciled count of dead URLs worded as in the reports. The counts
// are the server's (`summary` of the result, else "/api/resources-summary"),
// from the same unified list of dead URLs the reports count: it adds to the
// check's broken links the dead crawled pages reached through the sitemap or a
// redirect (`dead_pages`), which the broken class lists too.
import { getJson, getLargeJson } from "./api.js";
import { debounce, h, replaceChildren, setText } from "./dom.js";
import { safeHref } from "./format.js";
import { onLangChange } from "./i18n.js";
import { errorText } from "./newcrawl.js";
import { openPage } from "./pagelink.js";
import { appendInSlices } from "./slices.js";
import { onEvent } from "./stream.js";
import { T_LINKS as T } from "./texts_links.js";

export const LINK_CLASSES = ["broken", "forbidden", "antibot", "throttled", "saturated", "unreachable", "functional", "technical", "heavy"];
const FROMS_SHOWN = 50;
const ROWS_SHOWN = 400;

let current = null; // the Links tab of the open run

onEvent("linkprogress", (d) => {
  if (current && d.run === current.key) current.progress(d);
});
onEvent("phase", (d) => {
  if (current && !d.crawl_id && d.run === current.key) current.phase(String(d.message || ""));
});
onEvent("done", (d) => {
  if (current) current.crawlEnded(d || {});
});

function count(result, cls) {
  const c = result[`${cls}_count`];
  if (typeof c === "number") return c;
  return Array.isArray(result[cls]) ? result[cls].length : 0;
}

// The server's view of the reports' unified broken list: the reconciled
// counts and the dead crawled pages it adds to the check's broken links.
function viewOf(v) {
  if (!v || typeof v !== "object" || !v.summary || typeof v.summary !== "object") return null;
  const dead = Array.isArray(v.dead_pages) ? v.dead_pages : [];
  return { summary: v.summary, dead, deadCount: typeof v.dead_pages_count === "number" ? v.dead_pages_count : dead.length };
}

function reconciledSentence(s) {
  if (!s.broken) return h("p", { class: "ok-text reconciled", text: T.none });
  const b = (v) => h("strong", { text: T.fmt(v) });
  return h(
    "p",
    { class: "reconciled" },
    h("strong", { class: "danger-text", text: `${T.fmt(s.broken)} ${T.dead}` }),
    " (",
    b(s.internal),
    ` ${T.internal} · `,
    b(s.external),
    ` ${T.external}`,
    s.resource > 0 ? [" · ", b(s.resource), ` ${T.resources}`] : null,
    ")",
    s.pages_internal > 0 ? [` — ${T.linkedFrom} `, b(s.pages_internal), ` ${T.pagesWord}`] : null,
    ` · ${T.on} `,
    b(s.pages_total),
    ` ${T.pagesTotal}`,
  );
}

function usable(result) {
  return result && typeof result === "object" && Number(result.v) >= 2 && !result.aborted && !result.differe;
}

export function createLinksTab(run) {
  const key = `${run.project || ""}|${run.id || ""}`;
  const root = h("section", { class: "links-tab analysis-tab", "aria-labelledby": "links-title" });
  const stored = run.meta && run.meta.links;
  const st = {
    result: usable(stored) ? stored : null,
    view: null, // {summary, dead, deadCount} of the result shown
    busy: false,
    deferred: false,
    done: 0,
    total: 0,
    phases: [],
    note: "",
    error: "",
    cls: "broken",
    filter: "",
    opened: false,
  };

  const bar = h("progress", { class: "load-bar", max: 1, "aria-labelledby": "links-progress-label" });
  const barLabel = h("div", { id: "links-progress-label", class: "muted", role: "status" });
  const body = h("div", { class: "links-body" });
  const filterInput = h("input", { type: "search", id: "links-filter", class: "links-filter", placeholder: T.filterPh });
  filterInput.addEventListener(
    "input",
    debounce(() => {
      st.filter = filterInput.value.trim().toLowerCase();
      renderList();
    }, 150),
  );
  const listHost = h("div", { class: "links-list-host" });
  let stopList = null;

  async function check(rejoin) {
    if (st.busy) return;
    st.busy = true;
    st.deferred = false;
    st.error = "";
    st.note = rejoin === true ? T.rejoined : "";
    st.phases = [];
    if (rejoin !== true) {
      st.done = 0;
      st.total = 0;
    }
    render();
    try {
      const r = await getLargeJson("/api/resources", { project: run.project, id: run.id });
      if (r && r.differe) {
        st.deferred = true;
        st.note = String(r.note || "");
      } else if (usable(r)) {
        st.view = await viewFor(r);
        st.result = r;
        st.note = String(r.note || "");
        if (run.meta) run.meta.links = r;
      } else {
        st.note = String((r && r.note) || "");
      }
    } catch (e) {
      st.error = errorText(e);
    }
    st.busy = false;
    if (current === api) render();
  }

  // The view of a result: the one the server made with it, else the one of
  // the run's stored result; null when the server has none.
  async function viewFor(result) {
    const own = viewOf(result);
    if (own) return own;
    try {
      return viewOf(await getJson("/api/resources-summary", { project: run.project, id: run.id }));
    } catch (e) {
      st.error = errorText(e);
      return null;
    }
  }

  // The entries of a class; the broken class adds the dead crawled pages.
  function entries(r, cls) {
    const own = Array.isArray(r[cls]) ? r[cls] : [];
    return cls === "broken" && st.view && st.view.dead.length ? own.concat(st.view.dead) : own;
  }

  function classCount(r, cls) {
    return count(r, cls) + (cls === "broken" && st.view ? st.view.deadCount : 0);
  }

  async function stop() {
    try {
      await getJson("/api/resources-stop");
    } catch (e) {
      st.error = errorText(e);
      render();
    }
  }

  async function open() {
    if (st.opened) return;
    st.opened = true;
    render();
    let running = false;
    try {
      const s = await getJson("/api/resources-status", { project: run.project, id: run.id });
      running = Boolean(s && s.running);
      if (running) {
        st.done = Number(s.done) || 0;
        st.total = Number(s.total) || 0;
      }
    } catch (e) {
      running = false;
    }
    if (current !== api) return;
    if (running) {
      check(true);
    } else if (!st.result) {
      check();
    }
  }

  function renderProgress() {
    bar.max = Math.max(1, st.total);
    if (st.total) bar.value = st.done;
    else bar.removeAttribute("value");
    setText(barLabel, st.total ? T.progress(st.done, st.total) : T.starting);
  }

  function header() {
    const r = st.result;
    const actions = h(
      "div",
      { class: "analysis-actions" },
      h("button", { type: "button", class: "btn primary", disabled: st.busy, text: r ? T.rerun : T.run, onclick: () => check(false) }),
      st.busy ? h("button", { type: "button", class: "btn", text: T.stop, onclick: stop }) : null,
    );
    const parts = [h("h3", { id: "links-title", text: T.title }), h("p", { class: "muted", text: T.intro }), actions];
    if (st.busy) {
      renderProgress();
      parts.push(h("div", { class: "analysis-progress" }, bar, barLabel));
    }
    if (st.phases.length) {
      parts.push(h("div", { class: "notice warn", role: "status" }, h("strong", { text: T.phases }), h("ul", {}, st.phases.map((m) => h("li", { text: m })))));
    }
    if (st.note) parts.push(h("p", { class: st.deferred ? "notice info" : "notice", role: "status", text: st.note }));
    if (st.deferred) parts.push(h("p", { class: "muted small", text: T.waitingCrawl }));
    if (st.error) parts.push(h("p", { class: "form-error", role: "alert", text: `${T.failed} : ${st.error}` }));
    return h("div", { class: "card" }, parts);
  }

  function summary(r) {
    const hosts = Array.isArray(r.saturated_hosts) ? r.saturated_hosts : [];
    const facts = [
      [T.total, T.fmt(r.total)],
      [T.pinged, T.fmt(r.pinged)],
    ];
    return h(
      "div",
      { class: "card" },
      st.view ? reconciledSentence(st.view.summary) : null,
      h("dl", { class: "kv" }, facts.flatMap(([k, v]) => [h("dt", { text: k }), h("dd", { text: v })])),
      r.capped ? h("p", { class: "warn-text", text: T.capped }) : null,
      hosts.length ? h("p", { class: "warn-text" }, `${T.hosts} : `, h("span", { class: "mono", text: hosts.join(", ") })) : null,
      r.checked_at ? h("p", { class: "muted small", text: `${T.checkedAt(r.checked_at)} · ${T.stored}` }) : null,
    );
  }

  function classChips(r) {
    return h(
      "div",
      { class: "chips", role: "group", "aria-label": T.classes },
      LINK_CLASSES.map((cls) =>
        h(
          "button",
          {
            type: "button",
            class: `chip cls-${cls}`,
            "aria-pressed": st.cls === cls ? "true" : "false",
            onclick: () => {
              st.cls = cls;
              render();
              const b = root.querySelector(`.chip.cls-${cls}`);
              if (b) b.focus();
            },
          },
          T.cls[cls],
          h("span", { class: "chip-count", text: T.fmt(classCount(r, cls)) }),
        ),
      ),
    );
  }

  function entryItem(e) {
    const froms = Array.isArray(e.froms) && e.froms.length ? e.froms : e.from ? [e.from] : [];
    const href = safeHref(e.url);
    const status = e.status === null || e.status === undefined ? T.noStatus : String(e.status);
    const sourceButton = (url) =>
      h("button", { type: "button", class: "linkish mono", title: T.openPage, text: url, onclick: (ev) => openPage(run, url, ev.currentTarget) });
    const moreFroms = froms.slice(1, FROMS_SHOWN);
    return h(
      "li",
      { class: "link-entry" },
      h("span", { class: `status-code ${e.status === null || e.status === undefined ? "none" : ""}`, title: T.status, text: status }),
      h(
        "div",
        { class: "link-entry-main" },
        href
          ? h("a", { class: "mono break", href, target: "_blank", rel: "noopener noreferrer", text: e.url })
          : h("span", { class: "mono break", text: String(e.url || "") }),
        h(
          "div",
          { class: "muted small" },
          [
            T.scopes[e.scope] || e.scope || "",
            e.type === "Page" ? T.deadPage : e.type && e.type !== "page" && e.type !== "externe" ? e.type : "",
            e.type === "Page" ? "" : T.occurrences(Number(e.count) || 0),
            e.size ? T.size(e.size) : "",
            e.via ? T.via(String(e.via).split(" · ").map((p) => T.viaParts[p] || p)) : "",
          ]
            .filter(Boolean)
            .join(" · "),
        ),
        froms.length ? h("div", { class: "small from-line" }, "→ ", sourceButton(froms[0])) : null,
        moreFroms.length ? fromsList(froms, moreFroms, sourceButton) : null,
      ),
    );
  }

  // The other source pages, built when the list is opened.
  function fromsList(froms, more, sourceButton) {
    const list = h("ul", {});
    const d = h("details", { class: "froms" }, h("summary", { text: T.sources(froms.length) }), list);
    d.addEventListener("toggle", () => {
      if (!d.open || list.firstChild) return;
      replaceChildren(
        list,
        more.map((f) => h("li", {}, sourceButton(f))),
        froms.length > FROMS_SHOWN ? h("li", { class: "muted", text: T.moreFroms(froms.length - FROMS_SHOWN) }) : null,
      );
    });
    return d;
  }

  function renderList() {
    const r = st.result;
    if (!r) return;
    const all = entries(r, st.cls);
    const f = st.filter;
    const matches = f
      ? all.filter((e) => String(e.url || "").toLowerCase().includes(f) || (Array.isArray(e.froms) ? e.froms : [e.from]).some((x) => String(x || "").toLowerCase().includes(f)))
      : all;
    const shown = matches.slice(0, ROWS_SHOWN);
    const hint = T.hint[st.cls];
    if (stopList) stopList();
    stopList = null;
    const ul = h("ul", { class: "link-entries", "aria-label": T.cls[st.cls] });
    if (shown.length) stopList = appendInSlices(ul, shown, entryItem);
    replaceChildren(
      listHost,
      hint ? h("p", { class: "muted small", text: hint }) : null,
      shown.length ? ul : h("p", { class: "muted", text: T.empty }),
      all.length < classCount(r, st.cls) || matches.length > shown.length
        ? h("p", { class: "muted small", text: T.shown(shown.length, Math.max(classCount(r, st.cls), matches.length)) })
        : null,
    );
  }

  function render() {
    const r = st.result;
    const parts = [header()];
    if (r) {
      parts.push(summary(r));
      const label = h("label", { for: "links-filter", text: T.filter });
      filterInput.placeholder = T.filterPh;
      parts.push(h("div", { class: "card" }, classChips(r), h("div", { class: "field inline" }, label, filterInput), listHost));
    }
    replaceChildren(body, parts);
    if (r) renderList();
  }

  const api = {
    key,
    el: root,
    show() {
      current = api;
      open();
    },
    progress(d) {
      st.done = Number(d.done) || 0;
      st.total = Number(d.total) || 0;
      if (st.busy) renderProgress();
    },
    phase(message) {
      if (!message) return;
      st.phases.push(message);
      if (st.busy) render();
    },
    crawlEnded(d) {
      if (st.busy) return;
      // A resumed crawl of this run rewrote its meta: the stored check is gone.
      const saved = d.saved && typeof d.saved === "object" ? d.saved : null;
      const thisRun = saved && run.id && saved.run_id === run.id;
      if (st.deferred || (thisRun && st.result)) check();
    },
  };
  current = api;
  root.appendChild(body);
  render();
  if (st.result) {
    const shown = st.result;
    viewFor(shown).then((view) => {
      if (st.result !== shown) return;
      st.view = view;
      render();
    });
  }
  onLangChange(() => {
    if (current === api) render();
  });
  return api;
}
