// Shared state of the dashboard and a tiny publish/subscribe on top of it.
const subscribers = new Map();

export const state = {
  config: null,
  crawls: new Map(), // crawl id → card model
  maxCrawls: 3,
  projects: [],
  projectsAvailable: true,
  run: null, // the run in memory: {project, id, meta, sitemap, pages, tables, rows, ...}
  openRun: null, // {project, id} of the run the address names, while it is shown
  view: "home", // "home" | "new" | "crawl" | "run" (or a registered screen key)
};

export function subscribe(topic, fn) {
  if (!subscribers.has(topic)) subscribers.set(topic, []);
  subscribers.get(topic).push(fn);
}

export function publish(topic, data) {
  for (const fn of subscribers.get(topic) || []) fn(data);
}
