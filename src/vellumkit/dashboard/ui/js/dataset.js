// The open run as the pages table sees it: the compact pages expanded on
// demand, one row per page with its sort keys, inbound link counts and issues.
import { fold, statusClass } from "./format.js";
import { forEachSliced } from "./jsonstream.js";

// Restores `internal_links` (url only) and `hreflang` from the tables.
export function expandPage(page, tables) {
  const out = { ...page };
  const u = (tables && tables.u) || [];
  const lg = (tables && tables.lg) || [];
  for (const k of ["il", "hl", "n_int", "n_ext", "n_img", "n_noalt"]) delete out[k];
  if (Array.isArray(page.il)) out.internal_links = page.il.map((i) => ({ url: u[i] }));
  if (Array.isArray(page.hl)) {
    const list = [];
    for (let k = 0; k + 1 < page.hl.length; k += 2) {
      list.push({ lang: lg[page.hl[k]], url: u[page.hl[k + 1]] });
    }
    out.hreflang = list;
  }
  return out;
}

function withoutFragment(url) {
  const s = String(url || "");
  const i = s.indexOf("#");
  return i < 0 ? s : s.slice(0, i);
}

// Number of distinct pages linking to each URL of table `u`, keyed by URL text.
async function inboundCounts(pages, tables) {
  const u = (tables && tables.u) || [];
  const lastSource = new Int32Array(u.length).fill(-1);
  const counts = new Int32Array(u.length);
  await forEachSliced(pages, (p, src) => {
    if (!Array.isArray(p.il)) return;
    for (const i of p.il) {
      if (i >= 0 && i < u.length && lastSource[i] !== src) {
        lastSource[i] = src;
        counts[i] += 1;
      }
    }
  });
  const byUrl = new Map();
  for (let i = 0; i < u.length; i += 1) {
    if (!counts[i]) continue;
    const key = withoutFragment(u[i]);
    byUrl.set(key, (byUrl.get(key) || 0) + counts[i]);
  }
  return byUrl;
}

// issues reply → {catalogue, byUrl: url → [labels], urlsByLabel: label → Set, rowsByLabel}
export async function indexIssues(reply) {
  const catalogue = Array.isArray(reply && reply.catalogue) ? reply.catalogue : [];
  const map = (reply && reply.issues) || {};
  const byUrl = new Map();
  const urlsByLabel = new Map();
  for (const [label, rows] of Object.entries(map)) {
    const set = new Set();
    await forEachSliced(Array.isArray(rows) ? rows : [], (row) => {
      const url = row && row.url;
      if (!url) return;
      set.add(url);
      if (!byUrl.has(url)) byUrl.set(url, []);
      byUrl.get(url).push(label);
    });
    urlsByLabel.set(label, set);
  }
  // The rows ({url, status, title}) stay with their label for the CSV exports.
  return { catalogue, byUrl, urlsByLabel, rowsByLabel: map };
}

export async function buildRows(pages, tables) {
  const inbound = await inboundCounts(pages, tables);
  const rows = new Array(pages.length);
  await forEachSliced(pages, (p, i) => {
    const url = String(p.url || "");
    const title = String(p.title || "");
    const chain = Array.isArray(p.redirect_chain) && p.redirect_chain.length ? p.redirect_chain : null;
    rows[i] = {
      i,
      url,
      status: p.status ?? null,
      sc: statusClass(p.status),
      idx: p.indexable === true ? true : p.indexable === false ? false : null,
      title,
      words: Number(p.word_count) || 0,
      depth: Number(p.depth) || 0,
      time: Number(p.response_time_ms) || 0,
      inl: inbound.get(withoutFragment(url)) || 0,
      nIss: null, // known once the issues are read (setIssueCounts)
      chain, // redirects that led to the page, null when none
      search: fold(`${url}\n${title}`),
      urlKey: url.toLowerCase(),
      titleKey: title.toLowerCase(),
    };
  });
  return rows;
}

export async function setIssueCounts(rows, issues) {
  await forEachSliced(rows, (r) => {
    const labels = issues.byUrl.get(r.url);
    r.nIss = labels ? labels.length : 0;
  });
}
