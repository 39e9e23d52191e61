// The run overview, first tab of a run: the health score as a gauge, the
// action plan, the issue summary, examples and top pages of the synthesis
// ("/api/synthesis"), and charts of the run's pages drawn in SVG.
import { getJson } from "./api.js";
import { openDetail } from "./detail.js";
import { h, replaceChildren } from "./dom.js";
import { currentLang } from "./i18n.js";
import { issueLabel, originOf, relativeUrl } from "./format.js";
import { errorText } from "./newcrawl.js";
import { registerTab } from "./runview.js";
import { T_RUN, fmtInt, fmtPct } from "./texts.js";
import { SYNTH_EN, SYNTH_EN_PATTERNS, T_OVERVIEW as T } from "./texts_overview.js";

const SVG_NS = "http://www.w3.org/2000/svg";

function svg(tag, attrs, ...children) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) if (v !== null && v !== undefined) el.setAttribute(k, String(v));
  for (const c of children) if (c) el.appendChild(typeof c === "string" ? document.createTextNode(c) : c);
  return el;
}

// A synthesis text (issue label or example detail) in the screen language.
function synthText(run, text) {
  const s = String(text || "");
  if (currentLang() !== "en") return s;
  const item = run.issues && run.issues.catalogue.find((c) => c.label === s);
  if (item) return issueLabel(item);
  if (SYNTH_EN[s]) return SYNTH_EN[s];
  for (const [re, out] of SYNTH_EN_PATTERNS) if (re.test(s)) return s.replace(re, out);
  return s;
}

function band(score) {
  return score >= 80 ? "good" : score >= 50 ? "fair" : "poor";
}

// Half-ring gauge of a score out of 100.
function gauge(score) {
  const s = Math.max(0, Math.min(100, Number(score) || 0));
  const r = 80;
  const cx = 100;
  const cy = 96;
  const angle = Math.PI * (1 - s / 100);
  const x = cx + r * Math.cos(angle);
  const y = cy - r * Math.sin(angle);
  const track = `M ${cx - r} ${cy} A ${r} ${r} 0 0 1 ${cx + r} ${cy}`;
  const value = s > 0 ? `M ${cx - r} ${cy} A ${r} ${r} 0 0 1 ${x.toFixed(2)} ${y.toFixed(2)}` : "";
  const b = band(s);
  return h(
    "figure",
    { class: `gauge band-${b}` },
    svg(
      "svg",
      { viewBox: "0 0 200 110", width: 220, height: 121, role: "img", "aria-label": `${T.scoreOf(s)} (${T.bands[b]})` },
      svg("path", { d: track, class: "gauge-track" }),
      value ? svg("path", { d: value, class: "gauge-value" }) : null,
      svg("text", { x: cx, y: cy - 14, class: "gauge-score", "text-anchor": "middle" }, String(s)),
      svg("text", { x: cx, y: cy + 6, class: "gauge-max", "text-anchor": "middle" }, `/ 100 · ${T.bands[b]}`),
    ),
    h("figcaption", { text: T.score }),
  );
}

// Horizontal bars: [{key, label, n, cls}]; onPick(key) makes bars buttons.
function barChart(title, items, total, onPick) {
  const max = Math.max(1, ...items.map((i) => i.n));
  const summary = items.map((i) => `${i.label} ${fmtInt(i.n)}`).join(", ");
  return h(
    "figure",
    { class: "chart" },
    h("figcaption", { text: title }),
    h(
      "ul",
      { class: "bars", "aria-label": T.chartLabel(title, summary) },
      items.map((i) => {
        const fill = h("span", { class: `bar-fill ${i.cls || ""}` });
        fill.style.width = `${i.n ? Math.max(1.5, (i.n / max) * 100) : 0}%`;
        const content = [
          h("span", { class: "bar-label", text: i.label }),
          h("span", { class: "bar-track", "aria-hidden": "true" }, fill),
          h("span", { class: "bar-value", text: `${fmtInt(i.n)} · ${fmtPct(total ? i.n / total : 0)}` }),
        ];
        return h(
          "li",
          {},
          onPick && i.n
            ? h("button", { type: "button", class: "bar-row", "aria-label": `${T.showPages(i.label)} — ${T.pagesN(i.n)}`, onclick: () => onPick(i.key) }, content)
            : h("div", { class: "bar-row" }, content),
        );
      }),
    ),
  );
}

// Vertical columns (depth histogram) in SVG.
function columnChart(title, items) {
  const max = Math.max(1, ...items.map((i) => i.n));
  const w = 34;
  const gap = 8;
  const height = 120;
  const width = items.length * (w + gap);
  const summary = items.map((i) => `${i.label} : ${fmtInt(i.n)}`).join(", ");
  const root = svg("svg", { viewBox: `0 0 ${width} ${height + 34}`, class: "columns", role: "img", "aria-label": T.chartLabel(title, summary), preserveAspectRatio: "xMinYMid meet" });
  items.forEach((i, k) => {
    const bh = i.n ? Math.max(2, (i.n / max) * height) : 0;
    const x = k * (w + gap);
    root.appendChild(svg("rect", { x, y: height - bh, width: w, height: bh, rx: 3, class: "col-fill" }, svg("title", {}, `${i.label} : ${fmtInt(i.n)}`)));
    root.appendChild(svg("text", { x: x + w / 2, y: height + 14, "text-anchor": "middle", class: "col-label" }, i.label));
    root.appendChild(svg("text", { x: x + w / 2, y: height + 28, "text-anchor": "middle", class: "col-value" }, fmtInt(i.n)));
  });
  return h("figure", { class: "chart" }, h("figcaption", { text: title }), root);
}

// Counts over the run's rows, one pass.
function pageStats(run) {
  const redirected = run.issues ? run.issues.urlsByLabel.get("Redirection (3xx)") : null;
  const sc = { "2xx": 0, "3xx": 0, "4xx": 0, "5xx": 0, err: 0, other: 0 };
  const idx = { yes: 0, no: 0, unknown: 0 };
  const depth = new Array(11).fill(0);
  const times = [0, 0, 0, 0, 0];
  for (const r of run.rows) {
    const isRedirect = redirected ? redirected.has(r.url) : r.chain !== null;
    if (r.sc === "3xx" || isRedirect) sc["3xx"] += 1;
    else sc[r.sc] = (sc[r.sc] || 0) + 1;
    idx[r.idx === true ? "yes" : r.idx === false ? "no" : "unknown"] += 1;
    depth[Math.min(10, Math.max(0, r.depth))] += 1;
    const t = r.time;
    times[t < 200 ? 0 : t < 500 ? 1 : t < 1000 ? 2 : t <= 1500 ? 3 : 4] += 1;
  }
  while (depth.length > 1 && depth[depth.length - 1] === 0) depth.pop();
  return { sc, idx, depth, times, total: run.rows.length };
}

function charts(run, ctx) {
  const st = pageStats(run);
  const pickStatus = (key) => {
    ctx.select("pages");
    const pages = ctx.tab("pages");
    if (pages) pages.setStatusFilter(key);
  };
  const statusItems = ["2xx", "3xx", "4xx", "5xx", "err", "other"]
    .filter((k) => k !== "other" || st.sc.other)
    .map((k) => ({ key: k, label: T.statusClasses[k], n: st.sc[k], cls: `fill-${k}` }));
  const idxItems = ["yes", "no", "unknown"]
    .filter((k) => k !== "unknown" || st.idx.unknown)
    .map((k) => ({ key: k, label: T.idx[k], n: st.idx[k], cls: `fill-idx-${k}` }));
  const depthItems = st.depth.map((n, d) => ({ label: d === 10 ? T.depthMore(10) : String(d), n }));
  const timeItems = st.times.map((n, k) => ({ key: String(k), label: T.timeBuckets[k], n, cls: k >= 4 ? "fill-4xx" : k >= 3 ? "fill-3xx" : "fill-2xx" }));
  return h(
    "section",
    { class: "card ov-charts", "aria-labelledby": "ov-charts-title" },
    h("h3", { id: "ov-charts-title", text: T.charts }),
    h(
      "div",
      { class: "chart-grid" },
      barChart(T.status, statusItems, st.total, pickStatus),
      barChart(T.indexability, idxItems, st.total, null),
      columnChart(T.depth, depthItems),
      barChart(T.times, timeItems, st.total, null),
    ),
  );
}

function sevBadge(sev) {
  return h("span", { class: `sev-badge sev-${sev}`, text: T.sev[sev] || sev });
}

function pageButton(run, url, origin) {
  return h("button", { type: "button", class: "linklike mono break", title: url, "aria-label": T.openPage(url), text: relativeUrl(url, origin), onclick: () => openDetail(run, url) });
}

function synthesisBlocks(run, syn, origin, onIssue) {
  const plan = Array.isArray(syn.plan) ? syn.plan : [];
  const issues = Array.isArray(syn.issues) ? syn.issues : [];
  const examples = Array.isArray(syn.examples) ? syn.examples : [];
  const top = Array.isArray(syn.topPages) ? syn.topPages : [];
  const catalogueLabels = new Set(run.issues ? run.issues.catalogue.map((c) => c.label) : []);
  const issueEntry = (label, n, sev) => {
    const text = synthText(run, label);
    const body = [sevBadge(sev), h("span", { class: "ov-label", text }), h("span", { class: "ov-count", text: T.pagesN(n) })];
    return h(
      "li",
      {},
      catalogueLabels.has(label)
        ? h("button", { type: "button", class: "ov-row", "aria-label": `${text}, ${T.pagesN(n)}`, onclick: () => onIssue(label) }, body)
        : h("div", { class: "ov-row" }, body),
    );
  };
  return [
    h(
      "section",
      { class: "card ov-plan", "aria-labelledby": "ov-plan-title" },
      h("h3", { id: "ov-plan-title", text: T.plan }),
      plan.length ? h("ol", { class: "ov-list" }, plan.map((p) => issueEntry(p.label, p.n, p.sev))) : h("p", { class: "muted", text: T.planEmpty }),
    ),
    h(
      "section",
      { class: "card ov-issues", "aria-labelledby": "ov-issues-title" },
      h("h3", { id: "ov-issues-title", text: T.issues }),
      issues.length ? h("ul", { class: "ov-list" }, issues.map((p) => issueEntry(p.label, p.n, p.sev))) : h("p", { class: "ok-text", text: T.issuesEmpty }),
    ),
    examples.length
      ? h(
          "section",
          { class: "card ov-examples", "aria-labelledby": "ov-ex-title" },
          h("h3", { id: "ov-ex-title", text: T.examples }),
          examples.map((g) =>
            h(
              "div",
              { class: "ov-example" },
              h("h4", {}, sevBadge(g.sev), h("span", { text: synthText(run, g.label) })),
              h(
                "ul",
                { class: "link-list" },
                (Array.isArray(g.items) ? g.items : []).map((it) =>
                  h(
                    "li",
                    {},
                    it.page_url ? pageButton(run, it.page_url, origin) : h("span", { class: "mono", text: it.page || "" }),
                    it.detail ? h("span", { class: "muted small", text: ` — ${synthText(run, it.detail)}` }) : null,
                    it.link ? h("span", { class: "muted small", text: ` (${T.brokenLink} ${it.code ?? ""})` }) : null,
                  ),
                ),
              ),
            ),
          ),
        )
      : null,
    top.length
      ? h(
          "section",
          { class: "card ov-top", "aria-labelledby": "ov-top-title" },
          h("h3", { id: "ov-top-title", text: T.topPages }),
          h(
            "table",
            { class: "ov-table" },
            h("thead", {}, h("tr", {}, h("th", { scope: "col", text: T.topCols.url }), h("th", { scope: "col", class: "num", text: T.topCols.pr }), h("th", { scope: "col", class: "num", text: T.topCols.inlinks }))),
            h(
              "tbody",
              {},
              top.map((p) => h("tr", {}, h("td", {}, pageButton(run, p.url, origin)), h("td", { class: "num", text: fmtInt(p.pr) }), h("td", { class: "num", text: fmtInt(p.inlinks) }))),
            ),
          ),
        )
      : null,
  ];
}

export function createOverviewTab(run, ctx) {
  const root = h("section", { class: "overview-tab" });
  const origin = originOf(run.meta.start_url || (run.rows[0] && run.rows[0].url));
  const head = h("div", { class: "ov-head" });
  const blocks = h("div", { class: "ov-blocks" }, h("p", { class: "muted card", role: "status", text: T.loading }));
  const chartSlot = h("div", { class: "ov-chart-slot" });
  root.append(head, chartSlot, blocks);
  let syn = null;
  let synError = null;
  const onIssue = (label) => {
    ctx.select("pages");
    const pages = ctx.tab("pages");
    if (pages) pages.setIssueFilter(label);
  };

  function figures() {
    const total = run.meta.total_pages ?? run.rows.length;
    let indexable = 0;
    let errors = 0;
    for (const r of run.rows) {
      if (r.idx === true) indexable += 1;
    }
    if (syn) {
      indexable = syn.indexable ?? indexable;
      errors = syn.errors ?? 0;
    }
    const fig = (label, value) => h("div", { class: "ov-fig" }, h("div", { class: "ov-fig-value", text: value }), h("div", { class: "ov-fig-label muted", text: label }));
    replaceChildren(
      head,
      syn ? gauge(syn.score) : h("div", { class: "gauge placeholder", "aria-hidden": "true" }),
      h("div", { class: "ov-figs" }, fig(T.pages, fmtInt(total)), fig(T.indexable, `${fmtInt(indexable)} · ${fmtPct(run.rows.length ? indexable / run.rows.length : 0)}`), syn ? fig(T.errors, fmtInt(errors)) : null),
    );
  }

  function drawBlocks() {
    if (synError) {
      replaceChildren(blocks, h("p", { class: "form-error", role: "alert", text: `${T.failed} ${synError}` }));
    } else if (syn) {
      replaceChildren(blocks, synthesisBlocks(run, syn, origin, onIssue));
    }
  }

  figures();
  replaceChildren(chartSlot, charts(run, ctx));
  getJson("/api/synthesis", { project: run.project, id: run.id })
    .then((reply) => {
      syn = reply || {};
      figures();
      drawBlocks();
    })
    .catch((e) => {
      synError = errorText(e);
      drawBlocks();
    });

  return {
    el: root,
    issuesChanged() {
      replaceChildren(chartSlot, charts(run, ctx));
      drawBlocks();
    },
  };
}

registerTab({ key: "overview", order: 10, label: () => T_RUN.tabs.overview, create: (run, ctx) => createOverviewTab(run, ctx) });
