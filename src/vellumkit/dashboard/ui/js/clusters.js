// The Clusters tab: the cocoons result of the run (stored, or computed by the
// server's scan with the exclusion tokens typed here), its page graph, the
// cluster cards, orphan pages and pages outside any cluster.
import { getLargeJson } from "./api.js";
import { h, replaceChildren, setText } from "./dom.js";
import { EDGE_KINDS, createGraph } from "./graph.js";
import { onLangChange } from "./i18n.js";
import { errorText } from "./newcrawl.js";
import { openPage } from "./pagelink.js";
import { groupColor, swatch } from "./palette.js";
import { appendInSlices } from "./slices.js";
import { T_CLUSTERS as T } from "./texts_clusters.js";

export function hasAnalysis(result) {
  return Boolean(result && typeof result === "object" && result.metrics && typeof result.metrics === "object" && Object.keys(result.metrics).length);
}

export function themeText(cluster, count = 3) {
  const t = Array.isArray(cluster && cluster.theme) ? cluster.theme : [];
  return t.length ? t.slice(0, count).join(" · ") : "cocon";
}

function splitTokens(text) {
  return String(text || "")
    .split(/[\s,]+/)
    .map((t) => t.trim().toLowerCase())
    .filter(Boolean);
}

export function createClustersTab(run) {
  const root = h("section", { class: "clusters-tab analysis-tab", "aria-labelledby": "clusters-title" });
  const st = {
    result: hasAnalysis(run.meta && run.meta.cocoons) ? run.meta.cocoons : run.meta && run.meta.cocoons && run.meta.cocoons.note ? run.meta.cocoons : null,
    busy: false,
    error: "",
    started: 0,
    opened: false,
    kinds: new Set(["editorial"]),
  };
  const excludeInput = h("input", { type: "text", id: "clusters-exclude", class: "wide-input", autocomplete: "off" });
  const busyLabel = h("span", { class: "muted", role: "status" });
  let timer = 0;
  let graph = null;
  const seqRef = { n: 0 };

  async function scan() {
    if (st.busy) return;
    st.busy = true;
    st.error = "";
    st.started = Date.now();
    const seq = ++seqRef.n;
    render();
    timer = setInterval(() => setText(busyLabel, T.running(Math.round((Date.now() - st.started) / 1000))), 1000);
    try {
      const r = await getLargeJson("/api/cocoons", { project: run.project, id: run.id, exclude: splitTokens(excludeInput.value).join(",") });
      if (seq !== seqRef.n) return;
      st.result = r && typeof r === "object" ? r : null;
      if (run.meta && hasAnalysis(st.result)) run.meta.cocoons = st.result;
    } catch (e) {
      st.error = errorText(e);
    }
    clearInterval(timer);
    st.busy = false;
    render();
  }

  function addToken(tok) {
    const tokens = splitTokens(excludeInput.value);
    if (!tokens.includes(tok)) tokens.push(tok);
    excludeInput.value = tokens.join(", ");
    scan();
  }

  function head() {
    const r = st.result;
    const sugg = r && Array.isArray(r.nav_suggestions) ? r.nav_suggestions : [];
    const excluded = new Set(splitTokens(excludeInput.value));
    setText(busyLabel, st.busy ? T.running(Math.round((Date.now() - st.started) / 1000)) : "");
    return h(
      "div",
      { class: "card" },
      h("h3", { id: "clusters-title", text: T.title }),
      h("p", { class: "muted", text: T.intro }),
      h(
        "form",
        {
          class: "analysis-form",
          onsubmit: (ev) => {
            ev.preventDefault();
            scan();
          },
        },
        h(
          "div",
          { class: "field" },
          h("label", { for: "clusters-exclude", text: T.exclude }),
          excludeInput,
          h("span", { class: "hint", id: "clusters-exclude-hint", text: T.excludeHint }),
        ),
        h("div", { class: "analysis-actions" }, h("button", { type: "submit", class: "btn primary", disabled: st.busy, text: hasAnalysis(r) ? T.rerun : T.run }), busyLabel),
      ),
      sugg.length
        ? h(
            "div",
            { class: "chips", role: "group", "aria-label": T.suggestions },
            h("span", { class: "muted small", text: T.suggestions }),
            sugg.map((s) =>
              h("button", {
                type: "button",
                class: "chip",
                disabled: st.busy || excluded.has(String(s.token || "").toLowerCase()),
                "aria-pressed": excluded.has(String(s.token || "").toLowerCase()) ? "true" : "false",
                text: T.suggestion(s.token, s.pages),
                onclick: () => addToken(String(s.token || "").toLowerCase()),
              }),
            ),
          )
        : null,
      st.busy ? h("progress", { class: "load-bar", "aria-label": T.running(0) }) : null,
      st.error ? h("p", { class: "form-error", role: "alert", text: `${T.failed} : ${st.error}` }) : null,
    );
  }

  function metrics(r) {
    const m = r.metrics || {};
    const cells = [
      [T.metrics.clusters, m.clusters],
      [T.metrics.clustered, m.clustered_pages],
      [T.metrics.unclustered, m.unclustered],
      [T.metrics.orphans, m.orphans, "danger-text"],
      [T.metrics.missing, m.missing_links_total],
    ];
    return h(
      "div",
      { class: "card" },
      h("p", { class: "muted small", text: T.engine(r.engine || "tfidf", r.analyzed || 0, r.total_pages || 0) }),
      h(
        "div",
        { class: "figures" },
        cells.map(([label, v, cls]) => h("div", { class: "figure" }, h("div", { class: `figure-value ${cls || ""}`, text: T.num(v) }), h("div", { class: "muted small", text: label }))),
      ),
      m.homogeneous ? h("p", { class: "warn-text", text: T.homogeneous }) : null,
      r.note ? h("p", { class: "muted small", text: r.note }) : null,
    );
  }

  function pageButton(url, cls) {
    return h("button", { type: "button", class: `linkish mono ${cls || ""}`, title: T.open, text: url, onclick: (ev) => openPage(run, url, ev.currentTarget) });
  }

  function graphCard(r) {
    const g = r.graph && Array.isArray(r.graph.nodes) && r.graph.nodes.length ? r.graph : null;
    if (!g) return h("div", { class: "card" }, h("h3", { text: T.graph }), h("p", { class: "muted", text: T.noGraph }));
    const clusters = Array.isArray(r.clusters) ? r.clusters : [];
    graph = createGraph(g, {
      kinds: st.kinds,
      ariaLabel: T.graphLabel(g.nodes.length, Array.isArray(g.edges) ? g.edges.length : 0),
      label: (node) => T.nodeTip(node.url || "", node.c >= 0 && clusters[node.c] ? themeText(clusters[node.c]) : T.noCluster, Number(node.pr) || 0),
      onOpen: (node, back) => openPage(run, node.url, back),
    });
    const kindBoxes = EDGE_KINDS.map((k) => {
      const id = `edge-kind-${k}`;
      return h(
        "label",
        { class: "check", for: id },
        h("input", {
          type: "checkbox",
          id,
          checked: st.kinds.has(k),
          onchange: (ev) => {
            if (ev.target.checked) st.kinds.add(k);
            else st.kinds.delete(k);
            graph.setKinds(st.kinds);
          },
        }),
        T.kinds[k],
      );
    });
    const legend = h(
      "ul",
      { class: "legend" },
      clusters.slice(0, 40).map((c, i) =>
        h("li", {}, swatch(document, groupColor(i)), h("span", { text: themeText(c) })),
      ),
    );
    return h(
      "div",
      { class: "card graph-card" },
      h("h3", { text: T.graph }),
      h("p", { class: "muted small", text: T.graphHelp }),
      h(
        "div",
        { class: "graph-tools" },
        h("fieldset", { class: "inline-set" }, h("legend", { text: T.edgeKinds }), kindBoxes),
        h(
          "div",
          { class: "zoom-buttons" },
          h("button", { type: "button", class: "btn small", text: "+", "aria-label": T.zoomIn, title: T.zoomIn, onclick: () => graph.zoomIn() }),
          h("button", { type: "button", class: "btn small", text: "−", "aria-label": T.zoomOut, title: T.zoomOut, onclick: () => graph.zoomOut() }),
          h("button", { type: "button", class: "btn small", text: T.reset, onclick: () => graph.reset() }),
        ),
      ),
      h("div", { class: "graph-row" }, graph.el, legend),
    );
  }

  function lazyList(summary, items, render) {
    const list = h("ul", { class: "plain-list" });
    const d = h("details", { class: "card-list" }, h("summary", { text: summary }), list);
    d.addEventListener("toggle", () => {
      if (d.open && !list.firstChild) replaceChildren(list, items.map(render));
    });
    return d;
  }

  function clusterCard(c, i) {
    const pages = Array.isArray(c.pages) ? c.pages : [];
    const missing = Array.isArray(c.missing_links) ? c.missing_links : [];
    return h(
      "li",
      { class: "cluster-card" },
      h("div", { class: "cluster-head" }, swatch(document, groupColor(i)), h("h4", { text: themeText(c, 4) })),
      h("div", { class: "muted small", text: `${T.size(Number(c.size) || 0)} · ${T.cohesion(Number(c.cohesion) || 0)}` }),
      c.hub ? h("div", { class: "small pillar" }, h("span", { class: "muted", text: `${T.pillar} : ` }), pageButton(c.hub)) : null,
      pages.length ? lazyList(T.pagesOf(pages.length), pages, (u) => h("li", {}, pageButton(u))) : null,
      missing.length
        ? lazyList(T.missingOf(missing.length), missing, (m) =>
            h("li", { class: "missing-link" }, pageButton(m.from), h("span", { "aria-hidden": "true", text: " → " }), pageButton(m.to), h("span", { class: "muted small", text: ` ${T.link(Number(m.sim) || 0)}` })),
          )
        : null,
    );
  }

  function pageLists(r) {
    const m = r.metrics || {};
    const orphans = Array.isArray(r.orphans_ranked) && r.orphans_ranked.length ? r.orphans_ranked : (r.orphan_urls || []).map((url) => ({ url }));
    const uncl = Array.isArray(r.unclustered_ranked) && r.unclustered_ranked.length ? r.unclustered_ranked : (r.unclustered_urls || []).map((url) => ({ url }));
    const list = (items, facts) =>
      items.length
        ? sliced(h("ul", { class: "plain-list page-list" }), items, (o) => h("li", {}, pageButton(o.url), facts(o) ? h("span", { class: "muted small", text: ` ${facts(o)}` }) : null))
        : h("p", { class: "muted", text: T.empty });
    return h(
      "div",
      { class: "two-cols" },
      h(
        "div",
        { class: "card" },
        h("h3", { text: T.orphans(m.orphans ?? orphans.length) }),
        h("p", { class: "muted small", text: T.orphansHint }),
        list(orphans, (o) => ("out" in o ? T.orphanFacts(o.cocon || "", o.out || 0, o.pr || 0) : "")),
      ),
      h(
        "div",
        { class: "card" },
        h("h3", { text: T.unclustered(m.unclustered ?? uncl.length) }),
        h("p", { class: "muted small", text: T.unclusteredHint }),
        list(uncl, (o) => ("inl" in o ? T.unclFacts(o.inl || 0, o.pr || 0) : "")),
      ),
    );
  }

  let stops = [];
  function sliced(parent, items, renderItem) {
    stops.push(appendInSlices(parent, items, renderItem));
    return parent;
  }

  function render() {
    for (const stop of stops) stop();
    stops = [];
    const r = st.result;
    const parts = [head()];
    graph = null;
    if (!r && !st.busy) parts.push(h("p", { class: "muted", text: T.none }));
    if (r && !hasAnalysis(r) && r.note) parts.push(h("p", { class: "notice", role: "status", text: r.note }));
    if (hasAnalysis(r)) {
      const clusters = Array.isArray(r.clusters) ? r.clusters : [];
      parts.push(
        metrics(r),
        graphCard(r),
        h("div", { class: "card" }, h("h3", { text: T.cards }), sliced(h("ul", { class: "cluster-cards" }), clusters, clusterCard)),
        pageLists(r),
      );
    }
    replaceChildren(root, parts);
  }

  const api = {
    el: root,
    show() {
      if (graph) graph.redraw();
      if (st.opened) return;
      st.opened = true;
      if (!hasAnalysis(st.result)) scan();
    },
    get graph() {
      return graph;
    },
  };
  render();
  onLangChange(() => {
    if (root.isConnected) render();
  });
  return api;
}
