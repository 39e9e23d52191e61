// Texts of the Map tab (topical map), French and English.
import { texts } from "./i18n.js";

const NF_FR = new Intl.NumberFormat("fr-FR");
const NF_EN = new Intl.NumberFormat("en-GB");
const fr = (v) => NF_FR.format(Number(v) || 0);
const en = (v) => NF_EN.format(Number(v) || 0);

export const T_MAP = texts(
  {
    tab: "Carte",
    title: "Carte thématique",
    intro: "Les pages proches par le sujet sont proches sur la carte ; les couleurs sont les groupes trouvés automatiquement.",
    cap: "Points tracés au plus",
    capHint: "de 50 à 5 000",
    strategy: "Échantillon",
    strategies: {
      diversite: "Diversité (toutes les régions du site)",
      representatives: "Représentatives (au plus près du centre)",
      hors_sujet: "Hors sujet (les plus éloignées)",
      premieres: "Premières pages du crawl",
    },
    tsne: "Projection t-SNE (plus lente, groupes mieux séparés)",
    run: "Dessiner la carte",
    rerun: "Redessiner la carte",
    running: (s) => `Calcul de la carte en cours… ${fr(s)} s`,
    failed: "La carte n'a pas pu être calculée",
    none: "Aucune carte pour ce run : choisissez les options puis « Dessiner la carte ».",
    facts: (r) =>
      `${r.projection || "—"} · ${fr(r.traces)} pages tracées sur ${fr(r.analyzed)} · ${fr(r.k)} groupes · silhouette ${r.silhouette ?? "—"} · moteur ${r.engine || "—"}`,
    legend: "Groupes",
    toggle: (name) => `Afficher ou masquer le groupe ${name}`,
    pointCount: (n) => `${fr(n)} p.`,
    canvasLabel: (n) => `Carte de ${fr(n)} pages ; Page suivante et précédente : parcourir les pages, Entrée : ouvrir la page. Les pages sont aussi listées par groupe sous la carte.`,
    tip: (p) => `${p.t || p.url}\n${p.url}\n${fr(p.w)} mots · profondeur ${p.d ?? "—"} · ${fr(p.in)} liens entrants${p.ix ? "" : " · non indexable"}`,
    groupPages: (n) => `Pages du groupe (${fr(n)})`,
    open: "Ouvrir le détail de la page",
  },
  {
    tab: "Map",
    title: "Topical map",
    intro: "Pages about the same subject sit close together; colours are the groups found automatically.",
    cap: "Most points drawn",
    capHint: "from 50 to 5,000",
    strategy: "Sample",
    strategies: {
      diversite: "Diversity (every region of the site)",
      representatives: "Representative (nearest the centre)",
      hors_sujet: "Off-topic (farthest away)",
      premieres: "First pages of the crawl",
    },
    tsne: "t-SNE projection (slower, groups better apart)",
    run: "Draw the map",
    rerun: "Draw the map again",
    running: (s) => `Computing the map… ${en(s)} s`,
    failed: "The map could not be computed",
    none: "No map for this run: choose the options, then “Draw the map”.",
    facts: (r) =>
      `${r.projection || "—"} · ${en(r.traces)} pages drawn of ${en(r.analyzed)} · ${en(r.k)} groups · silhouette ${r.silhouette ?? "—"} · engine ${r.engine || "—"}`,
    legend: "Groups",
    toggle: (name) => `Show or hide the group ${name}`,
    pointCount: (n) => `${en(n)} p.`,
    canvasLabel: (n) => `Map of ${en(n)} pages; Page Down and Page Up: go through the pages, Enter: open the page. The pages are also listed by group under the map.`,
    tip: (p) => `${p.t || p.url}\n${p.url}\n${en(p.w)} words · depth ${p.d ?? "—"} · ${en(p.in)} incoming links${p.ix ? "" : " · not indexable"}`,
    groupPages: (n) => `Pages of the group (${en(n)})`,
    open: "Open the page detail",
  },
);
