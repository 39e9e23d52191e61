// Texts of the Issues tab: for each issue of the catalogue (by identifier),
// what it means and how to fix it (from issue_help.js, shared with the
// reports); and how the Audit tab's checks count against the page issues.
import { texts } from "./i18n.js";
import { ISSUE_HELP } from "./issue_help.js";
import { fmtInt } from "./texts.js";

function table(src) {
  const out = {};
  for (const [id, [what, fix]] of Object.entries(src)) out[id] = { what, fix };
  return out;
}

export const T_ISSUE_HELP = texts(table(ISSUE_HELP.fr), table(ISSUE_HELP.en));

// The description of an issue as the reports print it (what it means, then how
// to fix it) in `lang`, whatever the screen's language; "" for an unknown id.
export function issueDescription(id, lang) {
  const entry = ISSUE_HELP[lang === "en" ? "en" : "fr"][id];
  return entry ? `${entry[0]} ${entry[1]}` : "";
}

export const T_ISSUES_TAB = texts(
  {
    what: "Ce que c'est",
    fix: "Comment corriger",
    csv: "Exporter la liste (CSV)",
    csvLabel: (label) => `Exporter en CSV les pages concernées par « ${label} »`,
    csvHeaders: ["url", "statut", "title", "problème"],
    details: "Explication",
    rule:
      "Comptes par page : chaque page est comptée une fois par problème, selon la règle du catalogue. L'onglet Audit compte autrement (liens, groupes de doublons, images, pages HTML servies en 2xx) : ses nombres peuvent donc différer.",
  },
  {
    what: "What it is",
    fix: "How to fix it",
    csv: "Export the list (CSV)",
    csvLabel: (label) => `Export the pages with “${label}” as CSV`,
    csvHeaders: ["url", "status", "title", "issue"],
    details: "Explanation",
    rule:
      "Counts by page: each page counts once per issue, under the catalogue's rule. The Audit tab counts otherwise (links, duplicate groups, images, HTML pages served 2xx), so its figures may differ.",
  },
);

// Audit checks that have a page issue counterpart: what the check counts.
export const T_AUDIT_RULES = texts(
  {
    intro: "Contrôles de fin de crawl, comptés sur les pages HTML servies et sur les liens internes ; l'onglet Problèmes compte les pages selon la règle de chaque problème.",
    counts: (issue, n) => `Onglet Problèmes : « ${issue} » — ${fmtInt(n)} page${n > 1 ? "s" : ""}.`,
    unit: {
      broken_pages: "Ce contrôle compte les pages en erreur ou cassées (hors 401, 403, 429, 503) ; les problèmes les répartissent par type d'erreur.",
      links_to_broken: "Ce contrôle compte les liens ; le problème compte les pages qui les portent.",
      redirects: "Ce contrôle compte les pages redirigées hors normalisations de slash ; le problème écarte aussi https, www et casse.",
      dup_titles: "Ce contrôle compte des groupes de doublons ; le problème compte les pages.",
      dup_desc: "Ce contrôle compte des groupes de doublons ; le problème compte les pages.",
      dup_h1: "Ce contrôle compte des groupes de doublons ; le problème compte les pages.",
      missing_title: "Ce contrôle ne regarde que les pages HTML servies en 2xx.",
      missing_desc: "Ce contrôle ne regarde que les pages HTML servies en 2xx.",
      missing_h1: "Ce contrôle ne regarde que les pages HTML servies en 2xx.",
      title_length: "Ce contrôle additionne titles longs et courts, sur les pages servies en 2xx.",
      desc_length: "Ce contrôle ne regarde que les pages HTML servies en 2xx.",
      images_alt: "Ce contrôle compte les images ; le problème compte les pages.",
      not_in_sitemap: "Même règle : pages indexables absentes du sitemap.",
    },
  },
  {
    intro: "End-of-crawl checks, counted over the HTML pages served and the internal links; the Issues tab counts pages under each issue's rule.",
    counts: (issue, n) => `Issues tab: “${issue}” — ${fmtInt(n)} page${n === 1 ? "" : "s"}.`,
    unit: {
      broken_pages: "This check counts pages in error or broken (except 401, 403, 429, 503); the issues split them by kind of error.",
      links_to_broken: "This check counts links; the issue counts the pages carrying them.",
      redirects: "This check counts redirected pages except slash normalisations; the issue also leaves out https, www and letter case.",
      dup_titles: "This check counts duplicate groups; the issue counts pages.",
      dup_desc: "This check counts duplicate groups; the issue counts pages.",
      dup_h1: "This check counts duplicate groups; the issue counts pages.",
      missing_title: "This check only looks at HTML pages served 2xx.",
      missing_desc: "This check only looks at HTML pages served 2xx.",
      missing_h1: "This check only looks at HTML pages served 2xx.",
      title_length: "This check adds long and short titles, over pages served 2xx.",
      desc_length: "This check only looks at HTML pages served 2xx.",
      images_alt: "This check counts images; the issue counts pages.",
      not_in_sitemap: "Same rule: indexable pages missing from the sitemap.",
    },
  },
);

// Audit check key → identifiers of the matching page issues.
export const AUDIT_ISSUES = {
  broken_pages: ["4xx", "5xx", "err"],
  links_to_broken: ["brokenlinks"],
  redirects: ["redir"],
  dup_titles: ["duptitle"],
  dup_desc: ["dupdesc"],
  dup_h1: ["duph1"],
  missing_title: ["notitle"],
  missing_desc: ["nodesc"],
  missing_h1: ["noh1"],
  title_length: ["titlelong", "titleshort"],
  desc_length: ["desclong"],
  images_alt: ["noalt"],
  not_in_sitemap: ["notinsitemap"],
};
