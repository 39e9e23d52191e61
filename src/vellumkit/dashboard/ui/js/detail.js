// The detail panel of one page, read from the single-page route: every field,
// crawled text always set as text.
import { ApiError, getJson } from "./api.js";
import { h, icon, replaceChildren } from "./dom.js";
import { issueLabel, originOf, relativeUrl, safeHref, statusChain, statusClass } from "./format.js";
import { errorText } from "./newcrawl.js";
import { T_COMMON, T_DETAIL as T, fmtDec, fmtInt, fmtPct } from "./texts.js";

const LIST_CAP = 300;
const ANCHOR_READS = 15; // linking pages whose anchors are read from the server
let panel = null;
let requestSeq = 0;

// Shares stored as 0..1 read as percentages; other numbers as counts.
const SHARES = new Set(["main_text_ratio", "text_ratio"]);

function value(v, key) {
  if (v === null || v === undefined || v === "") return "—";
  if (v === true) return T_COMMON.yes;
  if (v === false) return T_COMMON.no;
  if (typeof v === "number") {
    if (SHARES.has(key) && v >= 0 && v <= 1) return fmtPct(v);
    return Number.isInteger(v) ? fmtInt(v) : fmtDec(v);
  }
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}

function kvList(entries) {
  return h(
    "dl",
    { class: "kv" },
    entries.flatMap(([label, v, cls, key]) => [h("dt", { text: label }), h("dd", { class: cls || "", text: value(v, key) })]),
  );
}

function section(title, content, open = true) {
  return h("details", { class: "detail-section", open }, h("summary", { text: title }), content);
}

function capped(items, render) {
  const shown = items.slice(0, LIST_CAP).map(render);
  if (items.length > LIST_CAP) shown.push(h("li", { class: "muted", text: T.more(items.length - LIST_CAP) }));
  return shown;
}

function stripFragment(url) {
  const s = String(url || "");
  const i = s.indexOf("#");
  return i < 0 ? s : s.slice(0, i);
}

// url → row of the run, built once per run.
function rowIndex(run) {
  if (!run.rowByUrl) {
    run.rowByUrl = new Map();
    for (const r of run.rows) run.rowByUrl.set(r.url, r);
  }
  return run.rowByUrl;
}

// A link target: its status in the run and a way to its own detail.
function targetLine(run, url, origin) {
  const row = rowIndex(run).get(url) || rowIndex(run).get(stripFragment(url));
  const shown = relativeUrl(url, origin);
  const status = row
    ? h("span", { class: `badge link-status sc-${row.sc}`, text: statusChain(row.status, row.chain, T.errShort) })
    : h("span", { class: "badge link-status", text: T.notCrawled });
  const target = row
    ? h("button", { type: "button", class: "linklike mono break", title: url, "aria-label": T.openPage(url), text: shown, onclick: () => openDetail(run, row.url, panel && panel.onClose) })
    : h("span", { class: "mono break", title: url, text: shown });
  return h("div", { class: "link-target" }, status, target);
}

function externalLine(url) {
  const href = safeHref(url);
  return href
    ? h("a", { class: "mono break", href, target: "_blank", rel: "noopener noreferrer", title: T.openSite, text: url })
    : h("span", { class: "mono break", text: String(url || "") });
}

function linkList(links, run, origin) {
  return h(
    "ul",
    { class: "link-list" },
    capped(links, (l) =>
      h(
        "li",
        {},
        run ? targetLine(run, l.url || "", origin) : externalLine(l.url || ""),
        h(
          "div",
          { class: "muted small" },
          `${T.anchor} : `,
          h("span", { text: l.anchor ? l.anchor : T.emptyAnchor }),
          l.nofollow ? h("span", { class: "badge st-paused", text: T.nofollow }) : null,
        ),
      ),
    ),
  );
}

function generalSection(p) {
  const keys = Object.keys(T.fields);
  return section(
    T.general,
    kvList(
      keys
        .filter((k) => k in p)
        .map((k) => [T.fields[k], k === "status" ? statusChain(p.status, p.redirect_chain, T.errShort) : p[k], k.includes("url") || k === "canonical" ? "mono break" : "break", k]),
    ),
  );
}

function headingsSection(p) {
  const items = [];
  for (let level = 1; level <= 6; level += 1) {
    for (const text of Array.isArray(p[`h${level}`]) ? p[`h${level}`] : []) {
      items.push(h("li", { class: `hl-${level}` }, h("span", { class: "tag", text: `H${level}` }), h("span", { text })));
    }
  }
  return items.length ? section(T.headings, h("ul", { class: "headings" }, items)) : null;
}

function imagesSection(images) {
  if (!images.length) return null;
  return section(
    T.images(images.length),
    h(
      "ul",
      { class: "link-list" },
      capped(images, (img) =>
        h(
          "li",
          {},
          h("div", { class: "mono break", text: img.src || "" }),
          h(
            "div",
            { class: "muted small" },
            img.has_alt ? `alt : ${img.alt}` : h("span", { class: "warn-text", text: T.noAlt }),
            img.has_dims ? null : h("span", { class: "badge", text: T.noDims }),
            img.lazy ? h("span", { class: "badge", text: T.lazy }) : null,
            img.size_bytes ? h("span", { text: ` · ${T.bytes(img.size_bytes)}` }) : null,
          ),
        ),
      ),
    ),
    false,
  );
}

function headersSection(p) {
  const entries = Object.keys(T.headerFields).filter((k) => k in p).map((k) => [T.headerFields[k], p[k]]);
  const sec = p.security_headers && typeof p.security_headers === "object" ? p.security_headers : {};
  for (const [k, label] of Object.entries(T.security)) {
    if (k in sec) entries.push([label, sec[k] ? T.present : T.absent]);
  }
  return entries.length ? section(T.headers, kvList(entries), false) : null;
}

function issuesSection(run, url) {
  const labels = run.issues ? run.issues.byUrl.get(url) || [] : null;
  if (labels === null) return null;
  const sev = new Map(run.issues.catalogue.map((c) => [c.label, c.sev]));
  const byLabel = new Map(run.issues.catalogue.map((c) => [c.label, c]));
  return section(
    T.issues,
    labels.length
      ? h("ul", { class: "issue-tags" }, labels.map((l) => h("li", { class: `sev-${sev.get(l) || "info"}`, text: issueLabel(byLabel.get(l) || { label: l }) })))
      : h("p", { class: "muted", text: T.noIssues }),
  );
}

// Pages of the run whose internal links point to this page (from the compact
// payload), with the anchors they use read from the first few of them.
function inboundSection(run, p, origin) {
  const targets = new Set([p.url, p.final_url].filter(Boolean));
  const u = (run.tables && run.tables.u) || [];
  // One flag per URL of table `u`, then one pass over the link indices.
  const wanted = new Uint8Array(u.length);
  let any = false;
  for (let i = 0; i < u.length; i += 1) {
    const t = u[i];
    if (targets.has(t) || (t.indexOf("#") >= 0 && targets.has(stripFragment(t)))) {
      wanted[i] = 1;
      any = true;
    }
  }
  const sources = [];
  if (any) {
    for (const page of run.pages) {
      const il = page.il;
      if (!il || page.url === p.url) continue;
      for (let k = 0; k < il.length; k += 1) {
        if (wanted[il[k]] === 1) {
          sources.push(page.url);
          break;
        }
      }
    }
  }
  if (!sources.length) return section(T.inbound(0), h("p", { class: "muted", text: T.inboundNone }), false);
  const items = sources.slice(0, LIST_CAP).map((src) => {
    const anchors = h("div", { class: "muted small anchors" });
    return { src, anchors, li: h("li", {}, targetLine(run, src, origin), anchors) };
  });
  const list = h("ul", { class: "link-list" }, items.map((i) => i.li));
  if (sources.length > LIST_CAP) list.appendChild(h("li", { class: "muted", text: T.more(sources.length - LIST_CAP) }));
  const seq = requestSeq;
  (async () => {
    for (const item of items.slice(0, ANCHOR_READS)) {
      if (seq !== requestSeq) return;
      setAnchors(item.anchors, T.inboundLoading);
      try {
        const src = await getJson("/api/page", { url: item.src });
        if (seq !== requestSeq) return;
        const found = (Array.isArray(src.internal_links) ? src.internal_links : [])
          .filter((l) => l && (targets.has(l.url) || targets.has(stripFragment(l.url))))
          .map((l) => (l.anchor ? l.anchor : T.emptyAnchor));
        setAnchors(item.anchors, found.length ? `${T.inboundAnchors} : ${[...new Set(found)].join(" · ")}` : "");
      } catch (e) {
        setAnchors(item.anchors, "");
      }
    }
  })();
  return section(T.inbound(sources.length), list, true);
}

function setAnchors(el, text) {
  el.textContent = text;
}

function renderPage(run, p) {
  const origin = originOf(run.meta.start_url || p.url);
  const internal = Array.isArray(p.internal_links) ? p.internal_links : [];
  const external = Array.isArray(p.external_links) ? p.external_links : [];
  const hreflang = Array.isArray(p.hreflang) ? p.hreflang : [];
  const chain = Array.isArray(p.redirect_chain) ? p.redirect_chain : [];
  const faq = Array.isArray(p.faq) ? p.faq : [];
  const types = Array.isArray(p.schema_types) ? p.schema_types : [];
  const custom = p.custom && typeof p.custom === "object" ? Object.entries(p.custom) : [];
  const og = p.og && typeof p.og === "object" ? p.og : {};
  const tw = p.twitter && typeof p.twitter === "object" ? p.twitter : {};
  const ngrams = p.ngrams && typeof p.ngrams === "object" ? p.ngrams : null;
  return [
    issuesSection(run, p.url),
    generalSection(p),
    chain.length
      ? section(
          `${T.redirects} · ${statusChain(p.status, chain, T.errShort)}`,
          h("ol", { class: "link-list" }, chain.map((hop) => h("li", {}, h("span", { class: `badge sc-${statusClass(hop.status)}`, text: String(hop.status ?? "") }), h("span", { class: "mono break", text: ` ${hop.from || ""} → ${hop.to || ""}` })))),
        )
      : null,
    headingsSection(p),
    inboundSection(run, p, origin),
    internal.length ? section(T.links(internal.length), linkList(internal, run, origin), false) : null,
    external.length ? section(T.external(external.length), linkList(external, null, origin), false) : null,
    imagesSection(Array.isArray(p.images) ? p.images : []),
    hreflang.length
      ? section(T.hreflang, h("ul", { class: "link-list" }, hreflang.map((e) => h("li", {}, h("span", { class: "tag", text: e.lang || "" }), h("span", { class: "mono break", text: ` ${e.url || ""}` })))))
      : null,
    types.length ? section(T.schema, h("ul", { class: "issue-tags" }, types.map((t) => h("li", { text: String(t) })))) : null,
    faq.length
      ? section(T.faq, h("dl", { class: "faq" }, faq.flatMap((f) => [h("dt", { text: f.question || "" }), h("dd", { text: f.answer || "" })])), false)
      : null,
    Object.keys(og).length || Object.keys(tw).length
      ? section(T.og, kvList([...Object.entries(og).map(([k, v]) => [`og:${k}`, v, "break"]), ...Object.entries(tw).map(([k, v]) => [`twitter:${k}`, v, "break"])]), false)
      : null,
    custom.length ? section(T.custom, kvList(custom.map(([k, v]) => [k, v, "break"]))) : null,
    headersSection(p),
    ngrams ? section(T.ngrams, h("pre", { class: "mono small", text: JSON.stringify(ngrams, null, 1) }), false) : null,
  ];
}

function ensurePanel(onClose) {
  if (panel) {
    panel.onClose = onClose;
    panel.closeBtn.setAttribute("aria-label", T_COMMON.close);
    panel.closeBtn.title = T_COMMON.close;
    return panel;
  }
  const title = h("h2", { id: "detail-title", text: T.title, tabindex: -1 });
  const url = h("div", { class: "mono break detail-url" });
  const body = h("div", { class: "detail-body" });
  const closeBtn = h("button", { type: "button", class: "btn icon ghost", "aria-label": T_COMMON.close, title: T_COMMON.close }, icon("close"));
  const root = h(
    "aside",
    { class: "detail", role: "dialog", "aria-labelledby": "detail-title", hidden: true },
    h("div", { class: "detail-head" }, h("div", {}, title, url), closeBtn),
    body,
  );
  panel = { root, title, url, body, onClose, closeBtn };
  const close = () => {
    root.hidden = true;
    if (panel.onClose) panel.onClose();
  };
  panel.close = close;
  closeBtn.addEventListener("click", close);
  root.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape") {
      ev.stopPropagation();
      close();
    }
  });
  document.body.appendChild(root);
  return panel;
}

export function closeDetail() {
  if (panel && !panel.root.hidden) panel.close();
}

export async function openDetail(run, url, onClose) {
  const p = ensurePanel(onClose);
  const seq = ++requestSeq;
  p.root.hidden = false;
  p.url.textContent = url;
  p.title.textContent = T.title;
  replaceChildren(p.body, h("p", { class: "muted", text: T.loading }));
  p.title.focus();
  try {
    const page = await getJson("/api/page", { url });
    if (seq !== requestSeq) return;
    replaceChildren(p.body, renderPage(run, page));
  } catch (e) {
    if (seq !== requestSeq) return;
    const text = e instanceof ApiError && e.status === 404 ? T.notFound : errorText(e);
    replaceChildren(p.body, h("p", { class: "form-error", text }));
  }
}
