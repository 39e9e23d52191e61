// Generated runs: page records shaped like the crawler's, and their compact
// payload (pages without heavy lists, URL texts interned in tables).
export const XSS_TITLE = "<img src=x onerror=alert(1)>";

function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

// n page records of one site; page 3 carries a title made of markup.
export function makePages(n, host = "exemple.test") {
  const rnd = seeded(42);
  const base = `https://${host}`;
  const pages = [];
  const sections = ["blog", "produits", "aide", "equipe", "actualites"];
  for (let i = 0; i < n; i += 1) {
    const section = sections[i % sections.length];
    const url = i === 0 ? `${base}/` : `${base}/${section}/page-${i}`;
    const r = rnd();
    const status = r < 0.03 ? 404 : r < 0.05 ? 301 : r < 0.06 ? 500 : 200;
    const html = status < 400;
    const title = i === 3 ? XSS_TITLE : html && r > 0.08 ? `Page ${i} — ${section} et conseils pratiques` : "";
    const links = [];
    const nLinks = 20 + Math.floor(rnd() * 30);
    for (let k = 0; k < nLinks; k += 1) {
      const t = k < 8 ? k * 7 : Math.floor(rnd() * n);
      links.push({ url: t === 0 ? `${base}/` : `${base}/${sections[t % sections.length]}/page-${t}`, anchor: `Lien ${t}`, nofollow: false });
    }
    pages.push({
      url,
      final_url: url,
      status,
      redirect_chain: status === 301 ? [{ from: url, to: `${url}/`, status: 301 }] : [],
      response_time_ms: Math.floor(80 + rnd() * 900),
      content_type: "text/html; charset=utf-8",
      content_type_html: true,
      error: null,
      lang: "fr",
      title,
      meta_description: r > 0.3 ? `Description de la page ${i}` : "",
      meta_robots: "",
      canonical: url,
      h1: title ? [title] : [],
      h2: ["Sous-titre A", "Sous-titre B"],
      h3: [],
      h4: [],
      h5: [],
      h6: [],
      hreflang: i % 50 === 0 ? [{ lang: "en", url: `${base}/en/${i}` }] : [],
      internal_links: links,
      external_links: [{ url: "https://ailleurs.test/", anchor: "Ailleurs", nofollow: true }],
      images: [{ src: `${base}/img/${i}.webp`, alt: "", has_alt: false, has_dims: true, lazy: true, modern: true }],
      og: { title: "", description: "", image: "", type: "", url: "" },
      twitter: { card: "", title: "", image: "" },
      viewport: "width=device-width",
      insecure_resources: [],
      word_count: Math.floor(rnd() * 1200),
      json_ld: [],
      faq: i % 10 === 0 ? [{ question: "Pourquoi ?", answer: "Parce que." }] : [],
      text: "texte ".repeat(40),
      depth: Math.min(8, Math.floor(Math.log2(i + 1))),
      x_robots_tag: "",
      content_encoding: "gzip",
      size_bytes: 20000 + Math.floor(rnd() * 60000),
      security_headers: { hsts: true, x_content_type_options: false, x_frame_options: false, csp: false },
      indexable: status === 200 && r > 0.1,
      indexability_reason: status === 200 && r > 0.1 ? "" : "Statut HTTP non 200",
      schema_types: i % 7 === 0 ? ["Article"] : [],
      server: "fixture",
      custom: {},
    });
  }
  return pages;
}

const HEAVY = ["internal_links", "external_links", "images", "hreflang"];
const SERVER_ONLY = ["toc", "text", "amphtml", "favicon", "set_cookies", "content_text", "head_scripts", "http_version", "x_powered_by", "date_modified", "security_headers", "question_headings"];

export function compactPages(pages) {
  const u = [];
  const uIndex = new Map();
  const lg = [];
  const lgIndex = new Map();
  const intern = (list, index, text) => {
    const t = text === null || text === undefined ? "" : String(text);
    if (!index.has(t)) {
      index.set(t, list.length);
      list.push(t);
    }
    return index.get(t);
  };
  const out = pages.map((p) => {
    const c = {};
    for (const [k, v] of Object.entries(p)) if (!HEAVY.includes(k) && !SERVER_ONLY.includes(k)) c[k] = v;
    const il = p.internal_links || [];
    if (il.length) c.il = il.map((l) => intern(u, uIndex, l.url));
    c.n_int = il.length;
    c.n_ext = (p.external_links || []).length;
    c.n_img = (p.images || []).length;
    c.n_noalt = (p.images || []).filter((i) => !i.has_alt).length;
    const hl = p.hreflang || [];
    if (hl.length) c.hl = hl.flatMap((e) => [intern(lg, lgIndex, e.lang), intern(u, uIndex, e.url)]);
    return c;
  });
  return { pages: out, tables: { u, lg } };
}

export const CATALOGUE = [
  { id: "4xx", label: "Erreur client (4xx)", label_en: "Client error (4xx)", sev: "high" },
  { id: "5xx", label: "Erreur serveur (5xx)", label_en: "Server error (5xx)", sev: "high" },
  { id: "notitle", label: "Title manquant", label_en: "Missing title", sev: "high" },
  { id: "nodesc", label: "Meta description manquante", label_en: "Missing meta description", sev: "med" },
  { id: "thin", label: "Contenu thin (<200 mots)", label_en: "Thin content (<200 words)", sev: "med" },
  { id: "redir", label: "Redirection (3xx)", label_en: "Redirect (3xx)", sev: "info" },
];

// The export issue map of a few rules, enough to exercise the issues screens.
export function issueMap(pages) {
  const map = {};
  const add = (label, p) => (map[label] ||= []).push({ url: p.url, status: p.status, title: p.title || "" });
  for (const p of pages) {
    const html = p.content_type_html && p.status && p.status < 400;
    if (p.status >= 400 && p.status < 500) add("Erreur client (4xx)", p);
    if (p.status >= 500) add("Erreur serveur (5xx)", p);
    if (p.redirect_chain && p.redirect_chain.length) add("Redirection (3xx)", p);
    if (html && !p.title) add("Title manquant", p);
    if (html && !p.meta_description) add("Meta description manquante", p);
    if (html && p.status < 300 && p.word_count < 200) add("Contenu thin (<200 mots)", p);
  }
  return map;
}

export function makeMeta(runId, host, pages, extra = {}) {
  return {
    run_id: runId,
    domain: host,
    start_url: `https://${host}/`,
    crawled_at: "2025-03-14 09:30 UTC",
    total_pages: pages.length,
    elapsed_s: 42.5,
    stopped: false,
    siteinfo: {
      cms: "WordPress",
      cms_js_rendered: false,
      robots: { has_robots: true, ai_blocked: ["GPTBot"], se_blocked: [], content_signal_noai: false },
      tech: { https: true, http_to_https: "yes", robots_txt: "present", robots_sitemap_directive: true, robots_disallow_count: 3, ai_blocked: ["GPTBot"], llms_txt: "absent", agents_md: "unknown", security_txt: "present" },
    },
    tech_snapshot: [
      { key: "https", label: "HTTPS", status: "pass", detail: "Toutes les pages servies en https" },
      { key: "robots", label: "robots.txt", status: "pass", detail: "Présent (3 règles Disallow)" },
      { key: "sitemap", label: "sitemap.xml", status: "warn", detail: "Aucun sitemap trouvé" },
      { key: "agents", label: "agents.md", status: "unknown", detail: "Non vérifié (accès au fichier impossible)" },
    ],
    crawl_audit: [
      { key: "broken_pages", label: "Pages cassées (4xx/5xx · erreurs)", status: "fail", detail: "2 page(s) en erreur", count: 2, sample: [{ url: `https://${host}/x`, status: 404, error: null }, { url: XSS_TITLE, status: 500, error: null }] },
      { key: "dup_titles", label: "Title en doublon", status: "pass", detail: "Tous les titles sont uniques", count: 0, sample: [] },
    ],
    cocoons: {},
    ...extra,
  };
}
