import { currentLang } from "./i18n.js";

// Small formatting rules shared by the screens.

// Folder name of a project from a crawl's domain (same rule as the run storage).
export function projectName(domain) {
  let s = Array.from(String(domain || ""), (ch) => (/^[A-Za-z0-9._-]$/.test(ch) ? ch : "_")).join(
    "",
  );
  s = s.replace(/\.{2,}/g, "_").replace(/^[._-]+|[._-]+$/g, "");
  return s || "site";
}

// "2024-05-01 14:03 UTC" → local date and time; run ids "20240501_140312" as local.
export function runDate(run) {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})/.exec(run.crawled_at || "");
  let d = null;
  if (m) d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]));
  else {
    const r = /^(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})/.exec(run.run_id || "");
    if (r) d = new Date(+r[1], +r[2] - 1, +r[3], +r[4], +r[5], +r[6]);
  }
  if (!d || Number.isNaN(d.getTime())) return String(run.run_id || "");
  return dateFmt().format(d);
}

const dateFmts = {};
function dateFmt() {
  const lang = currentLang();
  if (!dateFmts[lang]) dateFmts[lang] = new Intl.DateTimeFormat(lang === "en" ? "en-GB" : "fr-FR", DATE_OPTIONS);
  return dateFmts[lang];
}
const DATE_OPTIONS = {
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
};

export function statusClass(status) {
  if (status === null || status === undefined || status === "") return "err";
  const s = Number(status);
  if (s >= 200 && s < 300) return "2xx";
  if (s >= 300 && s < 400) return "3xx";
  if (s >= 400 && s < 500) return "4xx";
  if (s >= 500 && s < 600) return "5xx";
  return "other";
}

// Only http(s) addresses become links; anything else stays text.
export function safeHref(url) {
  try {
    const u = new URL(String(url));
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch (e) {
    return null;
  }
}

// Status of a page with the redirects that led to it: "301 → 200",
// "301 → 302 → 404"; null (nothing answered) gives nullText.
export function statusChain(status, chain, nullText) {
  const hops = Array.isArray(chain) ? chain.map((hop) => (hop && hop.status != null ? String(hop.status) : "?")) : [];
  const last = status === null || status === undefined || status === "" ? nullText : String(status);
  return hops.length ? `${hops.join(" → ")} → ${last}` : last;
}

// Lower case without accents, so that "velo" finds "vélo".
export function fold(text) {
  return String(text || "")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase();
}

// Origin ("https://exemple.fr") of a URL, or "" when it is not one.
export function originOf(url) {
  try {
    const u = new URL(String(url));
    return u.protocol === "http:" || u.protocol === "https:" ? u.origin : "";
  } catch (e) {
    return "";
  }
}

// A URL of the site shown from its path ("/blog/a?x=1"); others whole.
export function relativeUrl(url, origin) {
  const s = String(url || "");
  if (!origin || !s.startsWith(origin)) return s;
  const rest = s.slice(origin.length);
  if (rest === "") return "/";
  return rest[0] === "/" || rest[0] === "?" || rest[0] === "#" ? (rest[0] === "/" ? rest : `/${rest}`) : s;
}

// The label of a catalogue issue ({label, label_en}) in the screen language;
// the French label stays the key everywhere.
export function issueLabel(item) {
  return currentLang() === "en" && item && item.label_en ? item.label_en : item ? item.label : "";
}
