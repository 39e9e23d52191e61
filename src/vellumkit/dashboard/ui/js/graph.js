// The page graph of the clusters on a canvas: nodes where the analysis placed
// them, coloured by cluster, sized by PageRank, pillars ringed; edges by kind.
// Wheel or +/- zoom, drag or arrow keys pan; hover names a page, click opens it.
import { h, setText } from "./dom.js";
import { fitCanvas, groupColor } from "./palette.js";

export const EDGE_KINDS = ["editorial", "navigation", "breadcrumb", "hreflang"];

export function edgeKind(flags) {
  const f = Number(flags) || 0;
  if (f & 8) return "hreflang";
  if (f & 4) return "breadcrumb";
  if (f & 1) return "navigation";
  return "editorial";
}

const KIND_STYLE = {
  navigation: "rgba(120, 128, 142, 0.22)",
  breadcrumb: "rgba(217, 72, 15, 0.45)",
  hreflang: "rgba(28, 126, 214, 0.5)",
  inter: "rgba(70, 78, 92, 0.28)",
};

// graph: {nodes, edges}; opts: {label(node) → text, onOpen(node, canvas), kinds: Set, ariaLabel}
export function createGraph(graph, opts) {
  const nodes = Array.isArray(graph.nodes) ? graph.nodes : [];
  const rawEdges = Array.isArray(graph.edges) ? graph.edges : [];
  const n = nodes.length;
  const nx = new Float32Array(n);
  const ny = new Float32Array(n);
  const nr = new Float32Array(n);
  const groups = new Map(); // colour → node indices
  const hubs = [];
  nodes.forEach((node, i) => {
    nx[i] = Number(node.x) || 0;
    ny[i] = Number(node.y) || 0;
    nr[i] = 2.2 + 7 * Math.sqrt(Math.max(0, Math.min(1, Number(node.pr) || 0)));
    const col = groupColor(typeof node.c === "number" ? node.c : -1);
    if (!groups.has(col)) groups.set(col, []);
    groups.get(col).push(i);
    if (node.hub) hubs.push(i);
  });
  // Edges split once by kind, intra-cluster editorial ones by cluster colour.
  const edgeSets = new Map(); // style key → Int32Array pairs
  const buckets = new Map();
  for (const e of rawEdges) {
    if (!Array.isArray(e)) continue;
    const a = e[0];
    const b = e[1];
    if (!(a >= 0 && a < n && b >= 0 && b < n)) continue;
    const kind = edgeKind(e[3]);
    let keyName;
    if (kind === "editorial") keyName = e[2] ? `intra:${groupColor(nodes[a].c)}` : "editorial:inter";
    else keyName = kind;
    if (!buckets.has(keyName)) buckets.set(keyName, []);
    buckets.get(keyName).push(a, b);
  }
  for (const [k, list] of buckets) edgeSets.set(k, Int32Array.from(list));

  const canvas = h("canvas", { class: "graph-canvas", tabindex: 0, role: "img", "aria-label": opts.ariaLabel || "" });
  const tip = h("div", { class: "graph-tip", hidden: true, role: "presentation" });
  const root = h("div", { class: "graph-wrap" }, canvas, tip);
  const ctx = canvas.getContext("2d");
  const view = { zoom: 1, cx: 0.5, cy: 0.5 }; // centre of the screen in graph units
  let size = { w: 1, h: 1, ratio: 1 };
  let kinds = opts.kinds || new Set(["editorial"]);
  let hover = -1;
  let dirty = false;
  let frame = 0;

  function scale() {
    return Math.min(size.w, size.h) * 0.96 * view.zoom;
  }
  function toScreen(x, y) {
    const s = scale();
    return [(x - view.cx) * s + size.w / 2, (y - view.cy) * s + size.h / 2];
  }
  function toGraph(px, py) {
    const s = scale();
    return [(px - size.w / 2) / s + view.cx, (py - size.h / 2) / s + view.cy];
  }

  // The scene (edges, nodes, rings) is rendered into an off-screen canvas:
  // the whole graph when it fits in 3,000 device pixels, else the view with a
  // margin. A pan only moves that picture; a zoom scales it until the wheel
  // rests. A new rendering is done in steps of a few milliseconds per frame
  // into a second canvas, shown once complete (the first one as it grows).
  let front = null; // {canvas, ctx, at}: the picture shown
  let back = null; // the picture being rendered
  let pending = null; // placement of the rendering in progress
  let settleTimer = 0;
  let settled = true;
  function buffer() {
    const c = document.createElement("canvas");
    return { canvas: c, ctx: c.getContext("2d"), at: null };
  }

  // The drawing of the scene as small steps (edges in chunks, then nodes and
  // rings), so that a first rendering can spread over several frames.
  const EDGE_CHUNK = 1500;
  function sceneSteps(g, s, ox, oy, w, hgt) {
    const steps = [];
    for (const [k, pairs] of edgeSets) {
      const kind = k.startsWith("intra:") || k === "editorial:inter" ? "editorial" : k;
      if (!kinds.has(kind)) continue;
      for (let from = 0; from < pairs.length; from += EDGE_CHUNK * 2) {
        steps.push(() => {
          g.lineWidth = 1;
          if (k.startsWith("intra:")) {
            g.strokeStyle = k.slice(6);
            g.globalAlpha = 0.35;
          } else {
            g.strokeStyle = k === "editorial:inter" ? KIND_STYLE.inter : KIND_STYLE[k];
            g.globalAlpha = 1;
          }
          g.beginPath();
          const to = Math.min(pairs.length, from + EDGE_CHUNK * 2);
          for (let i = from; i < to; i += 2) {
            const a = pairs[i];
            const b = pairs[i + 1];
            g.moveTo(nx[a] * s + ox, ny[a] * s + oy);
            g.lineTo(nx[b] * s + ox, ny[b] * s + oy);
          }
          g.stroke();
          g.globalAlpha = 1;
        });
      }
    }
    const rs = Math.min(3, Math.sqrt(view.zoom));
    steps.push(() => {
      for (const [col, list] of groups) {
        g.fillStyle = col;
        g.beginPath();
        for (const i of list) {
          const x = nx[i] * s + ox;
          const y = ny[i] * s + oy;
          if (x < -20 || y < -20 || x > w + 20 || y > hgt + 20) continue;
          const r = nr[i] * rs;
          g.moveTo(x + r, y);
          g.arc(x, y, r, 0, Math.PI * 2);
        }
        g.fill();
      }
      // Pillars: a white ring inside a dark one.
      for (const [extra, color, width] of [
        [2, "#ffffff", 2],
        [3.5, "#1d2330", 1.2],
      ]) {
        g.beginPath();
        for (const i of hubs) {
          const r = nr[i] * rs + extra;
          const x = nx[i] * s + ox;
          const y = ny[i] * s + oy;
          g.moveTo(x + r, y);
          g.arc(x, y, r, 0, Math.PI * 2);
        }
        g.strokeStyle = color;
        g.lineWidth = width;
        g.stroke();
      }
    });
    return steps;
  }

  let job = null; // steps of the rendering in progress
  function runJob(budgetMs) {
    const t0 = performance.now();
    while (job && job.i < job.steps.length) {
      job.steps[job.i]();
      job.i += 1;
      if (performance.now() - t0 > budgetMs) break;
    }
    if (job && job.i >= job.steps.length) {
      job = null;
      back.at = pending;
      pending = null;
      [front, back] = [back, front];
    }
  }

  function render(s, ox, oy, base) {
    const { w, h: hgt, ratio } = size;
    const full = s * ratio <= 3000;
    let at;
    if (full) {
      const pad = 24;
      at = { base, zoom: view.zoom, s, x0: pad, y0: pad, cw: s + 2 * pad, ch: s + 2 * pad, full };
    } else {
      const mx = Math.round(w * 0.5);
      const my = Math.round(hgt * 0.5);
      at = { base, zoom: view.zoom, s, x0: ox + mx, y0: oy + my, cw: w + 2 * mx, ch: hgt + 2 * my, full };
    }
    if (!back) back = buffer();
    const pw = Math.ceil(at.cw * ratio);
    const ph = Math.ceil(at.ch * ratio);
    if (back.canvas.width !== pw || back.canvas.height !== ph) {
      back.canvas.width = pw;
      back.canvas.height = ph;
    }
    back.ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    back.ctx.clearRect(0, 0, at.cw, at.ch);
    job = { steps: sceneSteps(back.ctx, s, at.x0, at.y0, at.cw, at.ch), i: 0 };
    pending = at;
  }

  function blit(buf, at, s, ox, oy) {
    const k = s / at.s;
    ctx.drawImage(buf.canvas, ox - at.x0 * k, oy - at.y0 * k, at.cw * k, at.ch * k);
  }

  function draw() {
    frame = 0;
    if (!dirty) return;
    dirty = false;
    size = fitCanvas(canvas);
    const { w, h: hgt, ratio } = size;
    const s = scale();
    const ox = size.w / 2 - view.cx * s;
    const oy = size.h / 2 - view.cy * s;
    const base = `${w}x${hgt}@${ratio}:${[...kinds].sort().join(",")}`;
    const latest = pending || (front && front.at);
    if (!latest || latest.base !== base) render(s, ox, oy, base);
    else if (latest.zoom !== view.zoom) {
      // Zooming: scale the last picture now, render when the wheel rests.
      if (settled) render(s, ox, oy, base);
      else {
        clearTimeout(settleTimer);
        settleTimer = setTimeout(() => {
          settled = true;
          redraw();
        }, 140);
      }
    } else if (!latest.full) {
      const k = s / latest.s;
      const left = latest.x0 * k - ox;
      const top = latest.y0 * k - oy;
      if (left < 0 || top < 0 || left + w > latest.cw * k || top + hgt > latest.ch * k) render(s, ox, oy, base);
    }
    runJob(8);
    if (job) {
      dirty = true;
      if (!frame) frame = requestAnimationFrame(draw);
    }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, hgt);
    if (front && front.at) blit(front, front.at, s, ox, oy);
    else if (back && pending) blit(back, pending, s, ox, oy);
    if (hover >= 0) {
      const rs = Math.min(3, Math.sqrt(view.zoom));
      const [x, y] = [nx[hover] * s + ox, ny[hover] * s + oy];
      ctx.beginPath();
      ctx.arc(x, y, nr[hover] * rs + 5, 0, Math.PI * 2);
      ctx.strokeStyle = "#1d2330";
      ctx.lineWidth = 2;
      ctx.stroke();
    }
  }

  function redraw() {
    dirty = true;
    if (!frame) frame = requestAnimationFrame(draw);
  }

  function nodeAt(px, py) {
    const s = scale();
    const rs = Math.min(3, Math.sqrt(view.zoom));
    const ox = size.w / 2 - view.cx * s;
    const oy = size.h / 2 - view.cy * s;
    let best = -1;
    let bestD = Infinity;
    for (let i = 0; i < n; i += 1) {
      const dx = nx[i] * s + ox - px;
      const dy = ny[i] * s + oy - py;
      const d = dx * dx + dy * dy;
      const r = nr[i] * rs + 3;
      if (d <= r * r && d < bestD) {
        best = i;
        bestD = d;
      }
    }
    return best;
  }

  function setHover(i, px, py) {
    if (i === hover && (i < 0 || !tip.hidden)) return;
    hover = i;
    if (i < 0) {
      tip.hidden = true;
      canvas.style.cursor = "grab";
    } else {
      setText(tip, opts.label(nodes[i]));
      tip.hidden = false;
      tip.style.left = `${Math.min(size.w - 260, px + 14)}px`;
      tip.style.top = `${py + 14}px`;
      canvas.style.cursor = "pointer";
    }
    redraw();
  }

  function stepNode(delta) {
    if (!n) return;
    const i = hover < 0 ? (delta > 0 ? 0 : n - 1) : (hover + delta + n) % n;
    const [x, y] = toScreen(nx[i], ny[i]);
    setHover(i, x, y);
  }

  function zoomAt(factor, px, py, gradual) {
    settled = !gradual;
    const [gx, gy] = toGraph(px, py);
    view.zoom = Math.max(0.5, Math.min(40, view.zoom * factor));
    const [gx2, gy2] = toGraph(px, py);
    view.cx += gx - gx2;
    view.cy += gy - gy2;
    redraw();
  }

  function panBy(dx, dy) {
    const s = scale();
    view.cx -= dx / s;
    view.cy -= dy / s;
    redraw();
  }

  let drag = null;
  canvas.addEventListener("pointerdown", (ev) => {
    drag = { x: ev.clientX, y: ev.clientY, moved: 0, id: ev.pointerId };
    try {
      canvas.setPointerCapture(ev.pointerId);
    } catch (e) {
      // a pointer the browser does not track (synthetic events): no capture
    }
    canvas.style.cursor = "grabbing";
  });
  canvas.addEventListener("pointermove", (ev) => {
    const rect = canvas.getBoundingClientRect();
    if (drag) {
      const dx = ev.clientX - drag.x;
      const dy = ev.clientY - drag.y;
      drag.moved += Math.abs(dx) + Math.abs(dy);
      drag.x = ev.clientX;
      drag.y = ev.clientY;
      if (drag.moved > 3) {
        tip.hidden = true;
        hover = -1;
        panBy(dx, dy);
      }
      return;
    }
    setHover(nodeAt(ev.clientX - rect.left, ev.clientY - rect.top), ev.clientX - rect.left, ev.clientY - rect.top);
  });
  const endDrag = (ev) => {
    if (!drag) return;
    const click = drag.moved <= 3;
    drag = null;
    canvas.style.cursor = "grab";
    if (click && ev.type === "pointerup") {
      const rect = canvas.getBoundingClientRect();
      const i = nodeAt(ev.clientX - rect.left, ev.clientY - rect.top);
      if (i >= 0) opts.onOpen(nodes[i], canvas);
    }
  };
  canvas.addEventListener("pointerup", endDrag);
  canvas.addEventListener("pointercancel", endDrag);
  canvas.addEventListener("pointerleave", () => {
    if (!drag) setHover(-1, 0, 0);
  });
  canvas.addEventListener(
    "wheel",
    (ev) => {
      ev.preventDefault();
      const rect = canvas.getBoundingClientRect();
      zoomAt(Math.exp(-ev.deltaY * 0.0015), ev.clientX - rect.left, ev.clientY - rect.top, true);
    },
    { passive: false },
  );
  canvas.addEventListener("keydown", (ev) => {
    const step = 60;
    const keys = {
      ArrowLeft: () => panBy(step, 0),
      ArrowRight: () => panBy(-step, 0),
      ArrowUp: () => panBy(0, step),
      ArrowDown: () => panBy(0, -step),
      "+": () => zoomAt(1.25, size.w / 2, size.h / 2),
      "=": () => zoomAt(1.25, size.w / 2, size.h / 2),
      "-": () => zoomAt(0.8, size.w / 2, size.h / 2),
      0: () => api.reset(),
      // Pages one by one, strongest first; Enter opens the one shown.
      PageDown: () => stepNode(1),
      PageUp: () => stepNode(-1),
      Enter: () => {
        if (hover >= 0) opts.onOpen(nodes[hover], canvas);
      },
    };
    const f = keys[ev.key];
    if (f) {
      ev.preventDefault();
      f();
    }
  });
  if (typeof ResizeObserver === "function") new ResizeObserver(() => redraw()).observe(canvas);

  const api = {
    el: root,
    canvas,
    setKinds(set) {
      kinds = set;
      redraw();
    },
    zoomIn: () => zoomAt(1.25, size.w / 2, size.h / 2),
    zoomOut: () => zoomAt(0.8, size.w / 2, size.h / 2),
    reset() {
      settled = true;
      view.zoom = 1;
      view.cx = 0.5;
      view.cy = 0.5;
      redraw();
    },
    redraw,
    // Screen position of a node (tests and keyboard focus).
    nodePosition(i) {
      const [x, y] = toScreen(nx[i], ny[i]);
      return { x, y };
    },
    nodeCount: n,
    edgeCount: rawEdges.length,
  };
  redraw();
  return api;
}
