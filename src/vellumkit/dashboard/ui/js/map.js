// The Map tab: the topical map (carte) of the run with its options, drawn as
// a scatter on a canvas, coloured by group, with a legend of themes; hover
// tells the page, click opens it.
import { getLargeJson } from "./api.js";
import { h, replaceChildren, setText } from "./dom.js";
import { onLangChange } from "./i18n.js";
import { errorText } from "./newcrawl.js";
import { openPage } from "./pagelink.js";
import { fitCanvas, groupColor, swatch } from "./palette.js";
import { T_MAP as T } from "./texts_map.js";

export const STRATEGIES = ["diversite", "representatives", "hors_sujet", "premieres"];

function hasMap(r) {
  return Boolean(r && Array.isArray(r.points) && r.points.length);
}

function createScatter(result, opts) {
  const points = result.points;
  const n = points.length;
  const px = new Float32Array(n);
  const py = new Float32Array(n);
  const colorOf = new Map((result.clusters || []).map((c, i) => [c.id, i]));
  const byColor = new Map();
  points.forEach((p, i) => {
    px[i] = Number(p.x) || 0;
    py[i] = Number(p.y) || 0;
    const ci = colorOf.has(p.c) ? colorOf.get(p.c) : -1;
    if (!byColor.has(p.c)) byColor.set(p.c, { color: groupColor(ci), list: [] });
    byColor.get(p.c).list.push(i);
  });
  const canvas = h("canvas", { class: "map-canvas", tabindex: 0, role: "img", "aria-label": opts.ariaLabel });
  const tip = h("div", { class: "graph-tip", hidden: true });
  const root = h("div", { class: "graph-wrap" }, canvas, tip);
  const ctx = canvas.getContext("2d");
  let size = { w: 1, h: 1, ratio: 1 };
  let hidden = new Set();
  let hover = -1;
  let frame = 0;

  function place(i) {
    const pad = 14;
    const side = Math.min(size.w, size.h) - pad * 2;
    const ox = (size.w - side) / 2;
    const oy = (size.h - side) / 2;
    return [ox + ((px[i] + 1) / 2) * side, oy + ((1 - (py[i] + 1) / 2)) * side];
  }
  function draw() {
    frame = 0;
    size = fitCanvas(canvas);
    ctx.setTransform(size.ratio, 0, 0, size.ratio, 0, 0);
    ctx.clearRect(0, 0, size.w, size.h);
    for (const [c, g] of byColor) {
      if (hidden.has(c)) continue;
      ctx.fillStyle = g.color;
      ctx.globalAlpha = 0.8;
      ctx.beginPath();
      for (const i of g.list) {
        const [x, y] = place(i);
        ctx.moveTo(x + 3.5, y);
        ctx.arc(x, y, 3.5, 0, Math.PI * 2);
      }
      ctx.fill();
    }
    ctx.globalAlpha = 1;
    if (hover >= 0) {
      const [x, y] = place(hover);
      ctx.beginPath();
      ctx.arc(x, y, 7, 0, Math.PI * 2);
      ctx.strokeStyle = "#1d2330";
      ctx.lineWidth = 2;
      ctx.stroke();
    }
  }
  function redraw() {
    if (!frame) frame = requestAnimationFrame(draw);
  }
  function pointAt(x, y) {
    let best = -1;
    let bestD = 64;
    for (let i = 0; i < n; i += 1) {
      if (hidden.has(points[i].c)) continue;
      const [qx, qy] = place(i);
      const d = (qx - x) ** 2 + (qy - y) ** 2;
      if (d < bestD) {
        bestD = d;
        best = i;
      }
    }
    return best;
  }
  canvas.addEventListener("pointermove", (ev) => {
    const rect = canvas.getBoundingClientRect();
    const x = ev.clientX - rect.left;
    const y = ev.clientY - rect.top;
    const i = pointAt(x, y);
    if (i === hover) return;
    hover = i;
    if (i < 0) tip.hidden = true;
    else {
      setText(tip, opts.label(points[i]));
      tip.hidden = false;
      tip.style.left = `${Math.min(size.w - 260, x + 14)}px`;
      tip.style.top = `${y + 14}px`;
    }
    canvas.style.cursor = i < 0 ? "default" : "pointer";
    redraw();
  });
  // Keyboard: PageDown/PageUp go through the pages, Enter opens the one shown.
  canvas.addEventListener("keydown", (ev) => {
    if (!n) return;
    if (ev.key === "PageDown" || ev.key === "PageUp") {
      ev.preventDefault();
      const d = ev.key === "PageDown" ? 1 : -1;
      let i = hover;
      for (let tries = 0; tries < n; tries += 1) {
        i = i < 0 ? (d > 0 ? 0 : n - 1) : (i + d + n) % n;
        if (!hidden.has(points[i].c)) break;
      }
      hover = i;
      const [x, y] = place(i);
      setText(tip, opts.label(points[i]));
      tip.hidden = false;
      tip.style.left = `${Math.min(size.w - 260, x + 14)}px`;
      tip.style.top = `${y + 14}px`;
      redraw();
    } else if (ev.key === "Enter" && hover >= 0) {
      ev.preventDefault();
      opts.onOpen(points[hover], canvas);
    }
  });
  canvas.addEventListener("pointerleave", () => {
    hover = -1;
    tip.hidden = true;
    redraw();
  });
  canvas.addEventListener("click", (ev) => {
    const rect = canvas.getBoundingClientRect();
    const i = pointAt(ev.clientX - rect.left, ev.clientY - rect.top);
    if (i >= 0) opts.onOpen(points[i], canvas);
  });
  if (typeof ResizeObserver === "function") new ResizeObserver(() => redraw()).observe(canvas);
  redraw();
  return {
    el: root,
    canvas,
    setHidden(set) {
      hidden = set;
      redraw();
    },
    redraw,
    pointPosition: (i) => {
      const [x, y] = place(i);
      return { x, y };
    },
  };
}

export function createMapTab(run) {
  const root = h("section", { class: "map-tab analysis-tab", "aria-labelledby": "map-title" });
  const stored = run.meta && run.meta.carte;
  const st = { result: stored && (hasMap(stored) || stored.note) ? stored : null, busy: false, error: "", started: 0, hidden: new Set() };
  const capInput = h("input", { type: "number", id: "map-cap", min: 50, max: 5000, step: 50, value: "2000", "aria-describedby": "map-cap-hint" });
  const stratSelect = h("select", { id: "map-strategy" });
  const tsneBox = h("input", { type: "checkbox", id: "map-tsne", checked: true });
  if (st.result && STRATEGIES.includes(st.result.strategie)) stratSelect.value = st.result.strategie;
  const busyLabel = h("span", { class: "muted", role: "status" });
  let scatter = null;
  let timer = 0;
  let seq = 0;

  async function draw() {
    if (st.busy) return;
    st.busy = true;
    st.error = "";
    st.started = Date.now();
    const mine = ++seq;
    render();
    timer = setInterval(() => setText(busyLabel, T.running(Math.round((Date.now() - st.started) / 1000))), 1000);
    try {
      const cap = Math.max(50, Math.min(5000, Math.round(Number(capInput.value) || 2000)));
      capInput.value = String(cap);
      const r = await getLargeJson("/api/carte", { project: run.project, id: run.id, cap, s: stratSelect.value, tsne: tsneBox.checked ? "1" : "0" });
      if (mine !== seq) return;
      st.result = r;
      st.hidden = new Set();
      if (run.meta && hasMap(r)) run.meta.carte = r;
    } catch (e) {
      st.error = errorText(e);
    }
    clearInterval(timer);
    st.busy = false;
    render();
  }

  function form() {
    const strategy = stratSelect.value || "diversite";
    replaceChildren(stratSelect, STRATEGIES.map((s) => h("option", { value: s, text: T.strategies[s] })));
    stratSelect.value = strategy;
    setText(busyLabel, st.busy ? T.running(Math.round((Date.now() - st.started) / 1000)) : "");
    return h(
      "div",
      { class: "card" },
      h("h3", { id: "map-title", text: T.title }),
      h("p", { class: "muted", text: T.intro }),
      h(
        "form",
        {
          class: "analysis-form",
          novalidate: true,
          onsubmit: (ev) => {
            ev.preventDefault();
            draw();
          },
        },
        h(
          "div",
          { class: "map-options" },
          h("div", { class: "field" }, h("label", { for: "map-cap", text: T.cap }), capInput, h("span", { class: "hint", id: "map-cap-hint", text: T.capHint })),
          h("div", { class: "field" }, h("label", { for: "map-strategy", text: T.strategy }), stratSelect),
          h("label", { class: "check", for: "map-tsne" }, tsneBox, T.tsne),
        ),
        h("div", { class: "analysis-actions" }, h("button", { type: "submit", class: "btn primary", disabled: st.busy, text: hasMap(st.result) ? T.rerun : T.run }), busyLabel),
      ),
      st.busy ? h("progress", { class: "load-bar", "aria-label": T.running(0) }) : null,
      st.error ? h("p", { class: "form-error", role: "alert", text: `${T.failed} : ${st.error}` }) : null,
    );
  }

  function legend(r) {
    const clusters = Array.isArray(r.clusters) ? r.clusters : [];
    return h(
      "div",
      { class: "map-legend" },
      h("h4", { text: T.legend }),
      h(
        "ul",
        { class: "legend" },
        clusters.map((c, i) =>
          h(
            "li",
            {},
            h(
              "button",
              {
                type: "button",
                class: "legend-item",
                "aria-pressed": st.hidden.has(c.id) ? "false" : "true",
                title: T.toggle(c.theme || ""),
                onclick: (ev) => {
                  if (st.hidden.has(c.id)) st.hidden.delete(c.id);
                  else st.hidden.add(c.id);
                  ev.currentTarget.setAttribute("aria-pressed", st.hidden.has(c.id) ? "false" : "true");
                  scatter.setHidden(st.hidden);
                },
              },
              swatch(document, groupColor(i)),
              h("span", { text: c.theme || "groupe" }),
              h("span", { class: "muted small", text: ` ${T.pointCount(c.n || 0)}` }),
            ),
          ),
        ),
      ),
    );
  }

  function groupLists(r) {
    const clusters = Array.isArray(r.clusters) ? r.clusters : [];
    return h(
      "div",
      { class: "card" },
      clusters.map((c, i) => {
        const list = h("ul", { class: "plain-list" });
        const d = h("details", { class: "card-list" }, h("summary", {}, swatch(document, groupColor(i)), ` ${c.theme || "groupe"} — ${T.groupPages(c.n || 0)}`), list);
        d.addEventListener("toggle", () => {
          if (!d.open || list.firstChild) return;
          replaceChildren(
            list,
            r.points
              .filter((p) => p.c === c.id)
              .slice(0, 500)
              .map((p) => h("li", {}, h("button", { type: "button", class: "linkish", title: T.open, text: p.t || p.url, onclick: (ev) => openPage(run, p.url, ev.currentTarget) }), h("span", { class: "muted small mono", text: ` ${p.url}` }))),
          );
        });
        return d;
      }),
    );
  }

  function render() {
    const r = st.result;
    const parts = [form()];
    scatter = null;
    if (!r && !st.busy) parts.push(h("p", { class: "muted", text: T.none }));
    if (r && r.note) parts.push(h("p", { class: "notice", role: "status", text: r.note }));
    if (hasMap(r)) {
      scatter = createScatter(r, {
        ariaLabel: T.canvasLabel(r.points.length),
        label: (p) => T.tip(p),
        onOpen: (p, back) => openPage(run, p.url, back),
      });
      scatter.setHidden(st.hidden);
      parts.push(
        h("div", { class: "card" }, h("p", { class: "muted small", text: T.facts(r) }), h("div", { class: "graph-row" }, scatter.el, legend(r))),
        groupLists(r),
      );
    }
    replaceChildren(root, parts);
  }

  render();
  onLangChange(() => {
    if (root.isConnected) render();
  });
  return {
    el: root,
    show() {
      if (scatter) scatter.redraw();
    },
    get scatter() {
      return scatter;
    },
  };
}
