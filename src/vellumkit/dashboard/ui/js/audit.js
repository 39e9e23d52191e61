// The Audit tab: the site information, the technology snapshot and the crawl
// audit of the run's description, as check lists with status colours.
import { h } from "./dom.js";
import { issueLabel } from "./format.js";
import { registerTab } from "./runview.js";
import { T_AUDIT as T, T_COMMON, T_RUN, fmtInt } from "./texts.js";
import { AUDIT_ISSUES, T_AUDIT_RULES as TR } from "./texts_issues.js";

function statusBadge(status) {
  const s = T.status[status] ? status : "unknown";
  return h("span", { class: `status st-${s}`, text: T.status[s] });
}

function sampleItem(item) {
  if (item === null || typeof item !== "object") return h("li", { class: "mono break", text: String(item) });
  const parts = Object.entries(item)
    .filter(([, v]) => v !== null && v !== undefined && v !== "")
    .map(([k, v]) => `${k} : ${typeof v === "object" ? JSON.stringify(v) : v}`);
  return h("li", { class: "mono break", text: parts.join(" · ") });
}

// For a crawl-audit check with page-issue counterparts: how many pages the
// Issues tab counts, and what this check counts instead.
function ruleNote(run, key) {
  const ids = AUDIT_ISSUES[key];
  if (!ids || !run || !run.issues) return null;
  const parts = [];
  for (const id of ids) {
    const item = run.issues.catalogue.find((c) => c.id === id);
    if (!item) continue;
    const n = (run.issues.urlsByLabel.get(item.label) || new Set()).size;
    parts.push(TR.counts(issueLabel(item), n));
  }
  if (!parts.length) return null;
  return h("div", { class: "small rule-note", text: `${parts.join(" ")} ${TR.unit[key] || ""}` });
}

function checkList(checks, run) {
  return h(
    "ul",
    { class: "checks" },
    checks.map((c) => {
      const sample = Array.isArray(c.sample) ? c.sample : [];
      return h(
        "li",
        { class: `check-item st-${c.status}` },
        statusBadge(c.status),
        h(
          "div",
          { class: "check-text" },
          h("div", { class: "check-label", text: c.label || c.key || "" }),
          h("div", { class: "muted", text: c.detail || "" }),
          ruleNote(run, c.key),
          sample.length
            ? h("details", { class: "sample" }, h("summary", { text: T.sample(sample.length) }), h("ul", {}, sample.map(sampleItem)))
            : null,
        ),
        typeof c.count === "number" && c.count > 0 ? h("span", { class: "check-count", text: fmtInt(c.count) }) : null,
      );
    }),
  );
}

function siteInfo(meta) {
  const info = meta.siteinfo && typeof meta.siteinfo === "object" ? meta.siteinfo : {};
  const robots = info.robots && typeof info.robots === "object" ? info.robots : {};
  const tech = info.tech && typeof info.tech === "object" ? info.tech : {};
  const rows = [
    [T.startUrl, meta.start_url || ""],
    [T.cms, info.cms ? `${info.cms}${info.cms_js_rendered ? ` (${T.jsRendered})` : ""}` : T.cmsNone],
    [T.sitemapUrls, Array.isArray(meta.sitemap) ? fmtInt(meta.sitemap.length) : "—"],
    [T.aiBlocked, (robots.ai_blocked || []).join(", ") || T_COMMON.none],
    [T.seBlocked, (robots.se_blocked || []).join(", ") || T_COMMON.none],
  ];
  if (robots.content_signal_noai) rows.push([T.contentSignal, T_COMMON.yes]);
  for (const [k, label] of Object.entries(T.techFacts)) {
    if (!(k in tech)) continue;
    const v = tech[k];
    const text = v === true ? T_COMMON.yes : v === false ? T_COMMON.no : Array.isArray(v) ? v.join(", ") : String(v);
    rows.push([label, T.factValues[text] || text]);
  }
  return h("dl", { class: "kv" }, rows.flatMap(([k, v]) => [h("dt", { text: k }), h("dd", { class: "break", text: v })]));
}

export function createAuditTab(run) {
  const meta = run.meta || {};
  const tech = Array.isArray(meta.tech_snapshot) ? meta.tech_snapshot : [];
  const audit = Array.isArray(meta.crawl_audit) ? meta.crawl_audit : [];
  const crawlCard = h("div", { class: "card" });
  const fillCrawl = () => {
    while (crawlCard.firstChild) crawlCard.removeChild(crawlCard.firstChild);
    crawlCard.appendChild(h("h3", { text: T.crawl }));
    crawlCard.appendChild(h("p", { class: "muted small rule-note", text: TR.intro }));
    crawlCard.appendChild(audit.length ? checkList(audit, run) : h("p", { class: "muted", text: T.noData }));
  };
  fillCrawl();
  const root = h(
    "section",
    { class: "audit-tab" },
    h("div", { class: "card" }, h("h3", { text: T.site }), siteInfo(meta)),
    h("div", { class: "card" }, h("h3", { text: T.tech }), tech.length ? checkList(tech, null) : h("p", { class: "muted", text: T.noData })),
    crawlCard,
  );
  return { el: root, issuesChanged: fillCrawl };
}

registerTab({ key: "audit", order: 40, label: () => T_RUN.tabs.audit, create: (run) => createAuditTab(run) });
