// The open run: loading it (with the server's progress), its header and tabs.
import { ApiError, getLargeJson } from "./api.js";
import { createAuditTab } from "./audit.js";
import { createClustersTab } from "./clusters.js";
import { buildRows, indexIssues, setIssueCounts } from "./dataset.js";
import { closeDetail } from "./detail.js";
import { h, replaceChildren, setText } from "./dom.js";
import { runDate } from "./format.js";
import { createIssuesTab } from "./issues.js";
import { EXPORTS_TAB } from "./exports.js";
import { createKeywordsTab } from "./keywords.js";
import { createLinksTab } from "./links.js";
import { createMapTab } from "./map.js";
import { errorText } from "./newcrawl.js";
import { createPagesTab } from "./pages.js";
import { state, publish } from "./state.js";
import { onEvent } from "./stream.js";
import { loaderTip, promoCard } from "./promo.js";
import { T_COMMON, T_RUN as T, fmtInt } from "./texts.js";
import { T_CLUSTERS } from "./texts_clusters.js";
import { T_KEYWORDS } from "./texts_keywords.js";
import { T_LINKS } from "./texts_links.js";
import { T_MAP } from "./texts_map.js";

let progress = null; // {bar, label} while a load is running
let loadSeq = 0;

onEvent("loadprogress", (d) => {
  if (!progress) return;
  const total = Number(d.total) || 0;
  const done = Number(d.done) || 0;
  progress.bar.max = Math.max(1, total);
  progress.bar.value = done;
  setText(progress.label, `${T.phase[d.phase] || d.phase || ""} — ${fmtInt(done)} / ${fmtInt(total)}`);
});

export async function openRun(container, project, id) {
  const seq = ++loadSeq;
  closeDetail();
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
  renderRun(container, run);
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
  if (run.view) {
    run.view.pages.issuesChanged();
    run.view.issues.refresh();
  }
}

function renderRun(container, run) {
  const meta = run.meta;
  const tabs = [
    ["pages", T.tabs.pages],
    ["issues", T.tabs.issues],
    ["audit", T.tabs.audit],
    ["links", T_LINKS.tab],
    ["clusters", T_CLUSTERS.tab],
    ["map", T_MAP.tab],
    ["keywords", T_KEYWORDS.tab],
    [EXPORTS_TAB.key, EXPORTS_TAB.label()],
  ];
  const pagesTab = createPagesTab(run);
  const issuesTab = createIssuesTab(run, (label) => {
    select("pages");
    pagesTab.setIssueFilter(label);
    pagesTab.focusTable();
  });
  const auditTab = createAuditTab(run);
  const panels = { pages: pagesTab.el, issues: issuesTab.el, audit: auditTab.el };
  panels[EXPORTS_TAB.key] = EXPORTS_TAB.create(run).el;
  // Analysis tabs: built now, their data asked for when first shown.
  const analysisTabs = { links: createLinksTab(run), clusters: createClustersTab(run), map: createMapTab(run), keywords: createKeywordsTab(run) };
  for (const [k, tab] of Object.entries(analysisTabs)) panels[k] = tab.el;
  run.view = { pages: pagesTab, issues: issuesTab };

  const tabButtons = tabs.map(([key, label]) =>
    h("button", {
      type: "button",
      role: "tab",
      id: `tab-${key}`,
      class: "tab",
      "aria-controls": `panel-${key}`,
      text: label,
      onclick: () => select(key),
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
      select(tabs[j][0]);
      tabButtons[j].focus();
    }
  });
  const panelEls = tabs.map(([key]) =>
    h("div", { role: "tabpanel", id: `panel-${key}`, class: "tabpanel", "aria-labelledby": `tab-${key}` }, panels[key]),
  );

  function select(key) {
    tabs.forEach(([k], i) => {
      const on = k === key;
      tabButtons[i].setAttribute("aria-selected", on ? "true" : "false");
      tabButtons[i].tabIndex = on ? 0 : -1;
      panelEls[i].hidden = !on;
    });
    if (key === "pages") pagesTab.refresh();
    if (analysisTabs[key]) analysisTabs[key].show();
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
  replaceChildren(container, h("div", { class: "run-view" }, header, tablist, h("div", { class: "panels" }, panelEls)));
  select("pages");
}

export function showHome(container) {
  replaceChildren(
    container,
    h("div", { class: "card welcome" }, h("h2", { text: T.welcome }), h("p", { class: "muted", text: T.empty })),
    promoCard(),
  );
}

