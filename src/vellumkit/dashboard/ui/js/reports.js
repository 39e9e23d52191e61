// What the export and report requests carry: the export hints of the open run,
// the report data of the full audit, teaser and broken-links reports, and the
// requests of the server-built hygiene and semantic reports.
import { getJson, getLargeJson, postJson } from "./api.js";
import { issueDescription } from "./texts_issues.js";

const SEV_ORDER = { high: 0, med: 1, low: 2, info: 3 };

// Path and query of an absolute URL ("/" when both are empty); other texts as they are.
export function shortUrl(url) {
  const s = url === null || url === undefined ? "" : String(url);
  try {
    const u = new URL(s);
    if (!u.host) return s;
    const path = u.pathname || "/";
    return u.search && u.search !== "?" ? path + u.search : path;
  } catch (e) {
    return s;
  }
}

function themeText(theme, words) {
  if (Array.isArray(theme)) {
    const t = theme.filter((w) => w !== null && w !== undefined && String(w) !== "").slice(0, words).join(" · ");
    return t || "cocon";
  }
  const t = theme === null || theme === undefined ? "" : String(theme);
  return t || "cocon";
}

// The cluster export shape of a stored cocoons result, or null without an analysis.
export function cocoonsExportShape(cocoons) {
  if (!cocoons || typeof cocoons !== "object") return null;
  const metrics = cocoons.metrics;
  if (!metrics || typeof metrics !== "object" || !Object.keys(metrics).length) return null;
  const clusters = (Array.isArray(cocoons.clusters) ? cocoons.clusters : []).map((c) => ({
    theme: themeText(c.theme, 3),
    size: Number(c.size) || (Array.isArray(c.pages) ? c.pages.length : 0),
    cohesion: c.cohesion,
    hub: c.hub ? shortUrl(c.hub) : "",
  }));
  const orphans = (Array.isArray(cocoons.orphans_ranked) ? cocoons.orphans_ranked : []).map((o) => ({
    url: shortUrl(o.url),
    cocon: o.cocon || "",
    out: o.out || 0,
  }));
  const unclustered = (Array.isArray(cocoons.unclustered_ranked) ? cocoons.unclustered_ranked : []).map((o) => ({
    url: shortUrl(o.url),
    inl: o.inl || 0,
  }));
  return { clusters, orphans, unclustered };
}

// The run's export issue map, asked once per opened run.
const issueMaps = new WeakMap();
export async function exportIssueMap(run) {
  if (!issueMaps.has(run)) {
    const p = getLargeJson("/api/issues", { project: run.project, id: run.id }).then((reply) =>
      reply && typeof reply.issues === "object" && reply.issues ? reply : { catalogue: [], issues: {} },
    );
    issueMaps.set(run, p);
    p.catch(() => issueMaps.delete(run));
  }
  return issueMaps.get(run);
}

// Keyword data of the open run when a screen computed it (top words and groups).
function keywordHint(run) {
  const k = run.keywords;
  if (!k || typeof k !== "object") return null;
  if (!k.top_words && !k.top_bigrams && !k.top_trigrams) return null;
  return { top_words: k.top_words || [], top_bigrams: k.top_bigrams || [], top_trigrams: k.top_trigrams || [] };
}

// The export hints that exports of the active dataset use: always all three
// members, so hints left by another run are replaced, never mixed in.
export async function exportHints(run) {
  const { issues } = await exportIssueMap(run);
  return {
    issues: issues || {},
    cocoons: cocoonsExportShape(run.meta && run.meta.cocoons),
    keywords: keywordHint(run),
  };
}

export async function sendExportHints(run) {
  await postJson("/api/export-prep", await exportHints(run));
}

// Pages with high or medium issues, the most serious first.
function problemPages(issueReply) {
  const sevOf = new Map();
  for (const c of issueReply.catalogue || []) sevOf.set(c.label, c.sev);
  const byUrl = new Map();
  for (const [label, rows] of Object.entries(issueReply.issues || {})) {
    const sev = sevOf.get(label) || "info";
    if (sev !== "high" && sev !== "med") continue;
    for (const row of Array.isArray(rows) ? rows : []) {
      if (!row || !row.url) continue;
      let p = byUrl.get(row.url);
      if (!p) {
        p = { url: row.url, status: row.status ?? null, issues: [] };
        byUrl.set(row.url, p);
      }
      p.issues.push({ sev, label });
    }
  }
  const weight = (p) => p.issues.reduce((s, i) => s + (i.sev === "high" ? 100 : 1), 0);
  const list = [...byUrl.values()];
  for (const p of list) p.issues.sort((a, b) => (SEV_ORDER[a.sev] ?? 9) - (SEV_ORDER[b.sev] ?? 9));
  list.sort((a, b) => weight(b) - weight(a));
  return list;
}

// Branding and the promotional box: no promotion when the branding hides ads.
export async function brandingAndPromo() {
  const [branding, promo] = await Promise.all([
    getJson("/api/branding").catch(() => ({})),
    getJson("/api/promo").catch(() => ({})),
  ]);
  const b = { ...branding };
  delete b.saved;
  const slot = promo && typeof promo.report === "object" && promo.report ? promo.report : null;
  const out = { branding: b };
  if (!b.hide_ads && slot && slot.title) {
    out.promo = { title: slot.title, body: slot.body || "", cta: slot.cta || "", url: slot.url || "" };
  }
  return out;
}

const SIZE_UNITS = ["o", "Ko", "Mo", "Go"];
function sizeText(bytes) {
  let v = Number(bytes) || 0;
  let i = 0;
  while (v >= 1024 && i < SIZE_UNITS.length - 1) {
    v /= 1024;
    i += 1;
  }
  return `${i ? v.toFixed(1).replace(".", ",") : Math.round(v)} ${SIZE_UNITS[i]}`;
}

function linkRecord(e) {
  const froms = Array.isArray(e.froms) ? e.froms : e.from ? [e.from] : [];
  return {
    url: e.url,
    disp: shortUrl(e.url),
    status: e.status ?? null,
    count: e.count || 0,
    pages: froms.length,
    from: e.from || froms[0] || "",
    from_disp: shortUrl(e.from || froms[0] || ""),
    via: e.via || "",
    scope: e.scope || "",
  };
}

// The detailed resources record of the broken-links report, from a link-check
// result and the synthesis' reconciled counts.
export function resourcesReport(links, synthesisResources) {
  const L = links || {};
  const list = (k) => (Array.isArray(L[k]) ? L[k] : []);
  const broken = list("broken").map(linkRecord);
  const groups = new Map();
  for (const e of list("broken")) {
    const froms = Array.isArray(e.froms) && e.froms.length ? e.froms : e.from ? [e.from] : [];
    for (const page of froms) {
      let g = groups.get(page);
      if (!g) {
        g = { page, page_disp: shortUrl(page), links: [] };
        groups.set(page, g);
      }
      g.links.push({ url: e.url, disp: shortUrl(e.url), status: e.status ?? null });
    }
  }
  const bypage = [...groups.values()].sort((a, b) => b.links.length - a.links.length);
  const bs = L.broken_by_scope || {};
  const heavy = list("heavy").map((e) => ({
    url: e.url,
    size: sizeText(e.size),
    pages: Array.isArray(e.froms) ? e.froms.length : 0,
  }));
  const syn = synthesisResources || {};
  return {
    total: L.total || 0,
    broken_count: L.broken_count ?? broken.length,
    heavy_count: heavy.length,
    by_scope: { ressource: bs.ressource || 0, externe: bs.externe || 0 },
    summary: syn.summary || null,
    badlinks: syn.badlinks || 0,
    broken,
    bypage,
    badlinks_pages: [],
    heavy,
    throttled: list("throttled").map(linkRecord),
    antibot: list("antibot").map(linkRecord),
    forbidden_list: list("forbidden").map(linkRecord),
    unreachable: list("unreachable").map(linkRecord),
    functional: list("functional").map(linkRecord),
    technical: list("technical").map(linkRecord),
  };
}

function runQuery(run) {
  return { project: run.project, id: run.id };
}

// The link-check result of the run: the stored one, else a check run now.
export async function linkResult(run) {
  const stored = run.meta && run.meta.links;
  if (stored && typeof stored === "object" && stored.v) return stored;
  const result = await getJson("/api/resources", runQuery(run));
  if (result && result.differe) {
    const e = new Error("deferred");
    e.deferred = true;
    throw e;
  }
  if (result && result.v && run.meta) run.meta.links = result;
  return result || {};
}

// The synthesis lists broken URLs in their short form; where the stored link
// check knows the entry, the report gets the whole address to link to, the
// short one to show, and the page it was found on.
export function withFullAddresses(brokenList, links) {
  const known = new Map();
  for (const e of links && Array.isArray(links.broken) ? links.broken : []) {
    const key = `${e.scope}|${shortUrl(e.url)}`;
    if (!known.has(key)) known.set(key, e);
  }
  return (Array.isArray(brokenList) ? brokenList : []).map((item) => {
    const e = known.get(`${item.scope}|${item.url}`);
    if (!e) return item;
    const from = e.from || (Array.isArray(e.froms) && e.froms[0]) || "";
    return { ...item, url: e.url, disp: item.url, from: from || item.from, from_disp: item.from || shortUrl(from) };
  });
}

// Plan and issue items with the description of their issue (`desc`) in the
// report's language; items whose label is not in the catalogue stay as they are.
export function withDescriptions(items, catalogue, lang) {
  const idOf = new Map((Array.isArray(catalogue) ? catalogue : []).map((c) => [c.label, c.id]));
  return (Array.isArray(items) ? items : []).map((item) => {
    const desc = issueDescription(idOf.get(item && item.label), lang);
    return desc ? { ...item, desc } : item;
  });
}

// The report data of the full audit, the teaser and the broken-links report,
// in `lang` ("fr" or "en").
export async function reportBody(run, variant, dest, lang = "fr") {
  const meta = run.meta || {};
  const [synthesis, issueReply, bp] = await Promise.all([
    getJson("/api/synthesis", runQuery(run)),
    exportIssueMap(run).catch(() => ({ catalogue: [], issues: {} })),
    brandingAndPromo(),
  ]);
  const body = {
    ...synthesis,
    domain: meta.domain || run.project,
    date: meta.crawled_at || meta.run_id || run.id,
    pages: meta.total_pages ?? (run.pages ? run.pages.length : 0),
    tech: Array.isArray(meta.tech_snapshot) ? meta.tech_snapshot : [],
    problemPages: problemPages(issueReply),
    ...bp,
  };
  body.plan = withDescriptions(synthesis && synthesis.plan, issueReply.catalogue, lang);
  body.issues = withDescriptions(synthesis && synthesis.issues, issueReply.catalogue, lang);
  if (body.resources && meta.links) {
    body.resources = { ...body.resources, broken_list: withFullAddresses(body.resources.broken_list, meta.links) };
  }
  if (variant !== "audit") body.variant = variant;
  if (variant === "ressources") {
    body.resources = resourcesReport(await linkResult(run), synthesis && synthesis.resources);
  }
  if (dest) body.dest = dest;
  return body;
}

// Writes one report; returns the server's reply ({ok, path, pdf}).
export async function generateReport(run, kind, { dest, before, lang } = {}) {
  if (kind === "hygiene" || kind === "semantic") {
    const bp = await brandingAndPromo();
    const meta = run.meta || {};
    const body = {
      project: run.project,
      domain: meta.domain || run.project,
      pages: meta.total_pages ?? (run.pages ? run.pages.length : 0),
      branding: bp.branding,
      promo: bp.promo || {},
    };
    if (kind === "hygiene") {
      body.before = before || "";
      body.after = run.id;
    } else {
      body.run = run.id;
    }
    if (dest) body.dest = dest;
    return postJson(kind === "hygiene" ? "/api/report-hygiene" : "/api/report-semantic", body);
  }
  return postJson("/api/report", await reportBody(run, kind, dest, lang === "en" ? "en" : "fr"));
}
