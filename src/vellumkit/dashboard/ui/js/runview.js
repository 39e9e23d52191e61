// The open run: loading it (with the server's progress), its header and tabs.
// Tabs join through `registerTab`; each is built the first time it is shown,
// so opening a large run builds only the tab in view.
import { ApiError, getLargeJson } from "./api.js";
import { buildRows, indexIssues, setIssueCounts } from "./dataset.js";
import { closeDetail } from "./detail.js";
import { h, replaceChildren, setText } from "./dom.js";
import { runDate } from "./format.js";
import { errorText } from "./newcrawl.js";
import { navigate } from "./router.js";
import { state, publish } from "./state.js";
import { onEvent } from "./stream.js";
import { loaderTip, promoCard } from "./promo.js";
import { T_COMMON, T_RUN as T, fmtInt } from "./texts.js";

let progress = null; // {bar, label} while a load is running
let loadSeq = 0;
const TABS = [];
let shown = null; // {run, select(key)} of the run on screen

// tab: {key, order, label() → text, create(run, ctx) → {el, show?(), issuesChanged?()}}
// ctx: {select(key), tab(key) → the built instance of another tab}
export function registerTab(tab) {
  const i = TABS.findIndex((t) => t.key === tab.key);
  if (i >= 0) TABS.splice(i, 1);
  TABS.push(tab);
  TABS.sort((a, b) => a.order - b.order);
}

export function tabKeys() {
  return TABS.map((t) => t.key);
}

onEvent("loadprogress", (d) => {
  if (!progress) return;
  const total = Number(d.total) || 0;
  const done = Number(d.done) || 0;
  progress.bar.max = Math.max(1, total);
  progress.bar.value = done;
  setText(progress.label, `${T.phase[d.phase] || d.phase || ""} — ${fmtInt(done)} / ${fmtInt(total)}`);
});

// Shows the run at the given tab; the run is loaded unless it is the one
// already in memory (a change of tab or of language reads nothing again).
export async function showRun(container, project, id, tab) {
  const run = state.run && state.run.project === project && state.run.id === id && state.run.rows ? state.run : null;
  if (run) {
    if (shown && shown.run === run && shown.container.isConnected && container.contains(shown.container)) {
      shown.select(tab, false);
    } else {
      renderRun(container, run, tab);
    }
    return;
  }
  await openRun(container, project, id, tab);
}

export async function openRun(container, project, id, tab) {
  const seq = ++loadSeq;
  closeDetail();
  shown = null;
  const bar = h("progress", { class: "load-bar", "aria-label": T.loading });
  bar.removeAttribute("value");
  const label = h("div", { class: "muted", text: T.loading });
  progress = { bar, label };
  replaceChildren(container, h("div", { class: "card loading", role: "status" }, h("h2", { text: T.loading }), bar, label, loaderTip()));
  let reply;
  try {
    reply = await getLargeJson("/api/load", { project, id });
  } catch (e) {
    if (seq !== loadSeq) return;
    progress = null;
    const text = e instanceof ApiError && e.status === 404 ? T.notFound : errorText(e);
    replaceChildren(container, h("div", { class: "card" }, h("p", { class: "form-error", role: "alert", text })));
    return;
  }
  if (seq !== loadSeq) return;
  progress = null;
  const pages = Array.isArray(reply.pages) ? reply.pages : [];
  const run = {
    project,
    id,
    meta: reply.meta || {},
    sitemap: reply.sitemap || [],
    pages,
    tables: reply.tables || { u: [], lg: [] },
    issues: null,
    issuesPending: true,
  };
  run.rows = await buildRows(pages, run.tables);
  if (seq !== loadSeq) return;
  state.run = run;
  renderRun(container, run, tab);
  publish("run-opened", run);
  loadIssues(run, seq);
}

async function loadIssues(run, seq) {
  try {
    const reply = await getLargeJson("/api/issues", { project: run.project, id: run.id });
    if (seq !== loadSeq) return;
    const issues = await indexIssues(reply);
    if (seq !== loadSeq) return;
    await setIssueCounts(run.rows, issues);
    run.issues = issues;
  } catch (e) {
    if (seq !== loadSeq) return;
    run.issues = null;
  }
  run.issuesPending = false;
  for (const inst of Object.values(run.tabs || {})) {
    if (inst && inst.issuesChanged) inst.issuesChanged();
  }
}

function renderRun(container, run, initialTab) {
  closeDetail();
  const meta = run.meta;
  const tabs = TABS.slice();
  run.tabs = {}; // key → built instance (built again after a change of language)
  const tabButtons = tabs.map((t) =>
    h("button", {
      type: "button",
      role: "tab",
      id: `tab-${t.key}`,
      class: "tab",
      "aria-controls": `panel-${t.key}`,
      text: t.label(),
      onclick: () => select(t.key),
    }),
  );
  const tablist = h("div", { class: "tabs", role: "tablist", "aria-label": meta.domain || run.project }, tabButtons);
  tablist.addEventListener("keydown", (ev) => {
    const i = tabButtons.indexOf(document.activeElement);
    if (i < 0) return;
    let j = -1;
    if (ev.key === "ArrowRight") j = (i + 1) % tabButtons.length;
    else if (ev.key === "ArrowLeft") j = (i - 1 + tabButtons.length) % tabButtons.length;
    else if (ev.key === "Home") j = 0;
    else if (ev.key === "End") j = tabButtons.length - 1;
    if (j >= 0) {
      ev.preventDefault();
      select(tabs[j].key);
      tabButtons[j].focus();
    }
  });
  const panelEls = tabs.map((t) =>
    h("div", { role: "tabpanel", id: `panel-${t.key}`, class: "tabpanel", "aria-labelledby": `tab-${t.key}`, hidden: true }),
  );

  const ctx = {
    run,
    select: (key) => select(key),
    tab: (key) => build(key),
  };

  function build(key) {
    if (run.tabs[key]) return run.tabs[key];
    const i = tabs.findIndex((t) => t.key === key);
    if (i < 0) return null;
    const inst = tabs[i].create(run, ctx);
    run.tabs[key] = inst;
    panelEls[i].appendChild(inst.el);
    return inst;
  }

  // Shows a tab; unless told otherwise the address follows.
  function select(key, updateHash = true) {
    if (!tabs.some((t) => t.key === key)) key = tabs.length ? tabs[0].key : "";
    const inst = build(key);
    tabs.forEach((t, i) => {
      const on = t.key === key;
      tabButtons[i].setAttribute("aria-selected", on ? "true" : "false");
      tabButtons[i].tabIndex = on ? 0 : -1;
      panelEls[i].hidden = !on;
    });
    if (inst && inst.show) inst.show();
    if (updateHash) navigate(["run", run.project, run.id, key], { replace: false });
  }

  const facts = [
    `${T.crawledAt} ${runDate({ crawled_at: meta.crawled_at, run_id: meta.run_id || run.id })}`,
    T_COMMON.pages(meta.total_pages ?? run.pages.length),
    meta.elapsed_s ? `${T.duration} ${T_COMMON.seconds(meta.elapsed_s)}` : null,
  ].filter(Boolean);
  const header = h(
    "header",
    { class: "run-head" },
    h("h2", { text: meta.domain || run.project }),
    h("div", { class: "muted", text: facts.join(" · ") }),
    meta.stopped || meta.en_cours ? h("span", { class: "badge st-stopped", text: T.stopped }) : null,
  );
  const view = h("div", { class: "run-view" }, header, tablist, h("div", { class: "panels" }, panelEls));
  replaceChildren(container, view);
  shown = { run, container: view, select };
  select(initialTab || (tabs[0] && tabs[0].key), false);
  const current = tabs.find((t) => t.key === initialTab) ? initialTab : tabs[0] && tabs[0].key;
  navigate(["run", run.project, run.id, current], { replace: true });
}

// The run on screen is gone (deleted): forget it.
export function forgetRun(project, id) {
  if (state.run && state.run.project === project && state.run.id === id) {
    state.run = null;
    shown = null;
  }
}

export function showHome(container) {
  shown = null;
  replaceChildren(
    container,
    h("div", { class: "card welcome" }, h("h2", { text: T.welcome }), h("p", { class: "muted", text: T.empty })),
    promoCard(),
  );
}
