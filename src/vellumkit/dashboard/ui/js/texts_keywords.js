// Texts of the Keywords tab (text analytics), French and English.
import { texts } from "./i18n.js";

const NF_FR = new Intl.NumberFormat("fr-FR");
const NF_EN = new Intl.NumberFormat("en-GB");
const fr = (v) => NF_FR.format(Number(v) || 0);
const en = (v) => NF_EN.format(Number(v) || 0);
const DEC_FR = new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 1 });
const DEC_EN = new Intl.NumberFormat("en-GB", { maximumFractionDigits: 1 });
const frDec = (v) => DEC_FR.format(Number(v) || 0);
const enDec = (v) => DEC_EN.format(Number(v) || 0);

export const T_KEYWORDS = texts(
  {
    tab: "Mots-clés",
    num: fr,
    title: "Mots-clés et contenu",
    intro: "Occurrences et densité des mots-clés page par page, mots et expressions dominants du site, pages quasi identiques.",
    keywords: "Mots-clés à mesurer",
    keywordsHint: "séparés par des virgules ; les accents et majuscules ne comptent pas",
    run: "Analyser",
    running: "Analyse du texte des pages…",
    failed: "L'analyse n'a pas pu aboutir",
    report: "Rapport par page",
    rowsNote: (shown, total) => `${fr(shown)} pages affichées sur ${fr(total)} (les plus riches en mots-clés d'abord)`,
    cols: { url: "Page", words: "Mots", total: "Occurrences", quality: "Qualité" },
    density: (d) => `${frDec(d)} %`,
    noRows: "Aucune page avec du texte.",
    topWords: "Mots dominants",
    topBigrams: "Expressions de 2 mots",
    topTrigrams: "Expressions de 3 mots",
    noTerms: "Aucun",
    times: (n) => `${fr(n)}×`,
    neardup: "Pages quasi dupliquées",
    neardupHint: "Textes identiques à 90 % ou plus (comparaison par séquences de 5 mots).",
    neardupCount: (n, a) => `${fr(n)} page(s) concernée(s) sur ${fr(a)} analysée(s).`,
    neardupCapped: (a, cap) => `Analyse non faite : ${fr(a)} pages candidates, au-delà du plafond de ${fr(cap)}.`,
    neardupNone: "Aucune page quasi dupliquée.",
    open: "Ouvrir le détail de la page",
  },
  {
    tab: "Keywords",
    num: en,
    title: "Keywords and content",
    intro: "Keyword occurrences and density page by page, the site's dominant words and phrases, near-identical pages.",
    keywords: "Keywords to measure",
    keywordsHint: "separated by commas; accents and capitals do not count",
    run: "Analyse",
    running: "Analysing the pages' text…",
    failed: "The analysis could not complete",
    report: "Report by page",
    rowsNote: (shown, total) => `${en(shown)} pages shown of ${en(total)} (richest in keywords first)`,
    cols: { url: "Page", words: "Words", total: "Occurrences", quality: "Quality" },
    density: (d) => `${enDec(d)} %`,
    noRows: "No page with text.",
    topWords: "Dominant words",
    topBigrams: "Two-word phrases",
    topTrigrams: "Three-word phrases",
    noTerms: "None",
    times: (n) => `${en(n)}×`,
    neardup: "Near-duplicate pages",
    neardupHint: "Texts 90 % alike or more (compared by runs of 5 words).",
    neardupCount: (n, a) => `${en(n)} page(s) concerned of ${en(a)} analysed.`,
    neardupCapped: (a, cap) => `Not analysed: ${en(a)} candidate pages, above the cap of ${en(cap)}.`,
    neardupNone: "No near-duplicate page.",
    open: "Open the page detail",
  },
);
