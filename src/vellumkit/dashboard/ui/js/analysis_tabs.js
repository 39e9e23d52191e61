// The run view's analysis and delivery tabs: links, clusters, map, keywords,
// then exports and reports. Each is built the first time it is shown and asks
// for its data then.
import { createClustersTab } from "./clusters.js";
import { EXPORTS_TAB } from "./exports.js";
import { createKeywordsTab } from "./keywords.js";
import { createLinksTab } from "./links.js";
import { createMapTab } from "./map.js";
import { registerTab } from "./runview.js";
import { T_CLUSTERS } from "./texts_clusters.js";
import { T_KEYWORDS } from "./texts_keywords.js";
import { T_LINKS } from "./texts_links.js";
import { T_MAP } from "./texts_map.js";

registerTab({ key: "links", order: 50, label: () => T_LINKS.tab, create: (run) => createLinksTab(run) });
registerTab({ key: "clusters", order: 60, label: () => T_CLUSTERS.tab, create: (run) => createClustersTab(run) });
registerTab({ key: "map", order: 70, label: () => T_MAP.tab, create: (run) => createMapTab(run) });
registerTab({ key: "keywords", order: 80, label: () => T_KEYWORDS.tab, create: (run) => createKeywordsTab(run) });
registerTab(EXPORTS_TAB);
