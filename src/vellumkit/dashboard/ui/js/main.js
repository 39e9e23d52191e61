// Start-up: the layout (left rail and main area), the event stream and the
// first reads of the settings, running crawls and projects.
import { crawlStarted, mountCrawls, refreshCrawls, wireCrawlEvents } from "./crawls.js";
import { h, icon, replaceChildren } from "./dom.js";
import { toast } from "./modal.js";
import { loadConfig, renderNewCrawl } from "./newcrawl.js";
import { highlightOpenRun, mountProjects, refreshProjects } from "./projects.js";
import { openRun, showHome } from "./runview.js";
import { state, subscribe } from "./state.js";
import { connectStream, onStreamState } from "./stream.js";
import { T_COMMON, T_RAIL } from "./texts.js";

function layout() {
  const newBtn = h(
    "button",
    { type: "button", class: "btn primary wide", id: "new-crawl", onclick: () => showNewCrawl() },
    icon("plus"),
    h("span", { text: T_RAIL.newCrawl }),
  );
  const crawlList = h("div", { class: "crawl-list", id: "crawl-list" });
  const projectList = h("div", { id: "project-list" });
  const refresh = h(
    "button",
    { type: "button", class: "btn icon ghost", "aria-label": T_RAIL.refresh, title: T_RAIL.refresh, onclick: () => refreshProjects() },
    icon("refresh"),
  );
  const connection = h("div", { class: "connection", role: "status", hidden: true, text: T_COMMON.streamLost });
  const rail = h(
    "nav",
    { class: "rail", "aria-label": T_COMMON.appName },
    h("div", { class: "brand" }, h("img", { src: "logo.svg", alt: "", width: 28, height: 28 }), h("span", { text: T_COMMON.appName })),
    newBtn,
    h("section", { class: "rail-section", "aria-labelledby": "crawls-title" }, h("h2", { id: "crawls-title", text: T_RAIL.running }), crawlList),
    h(
      "section",
      { class: "rail-section grow", "aria-labelledby": "projects-title" },
      h("div", { class: "rail-title" }, h("h2", { id: "projects-title", text: T_RAIL.projects }), refresh),
      projectList,
    ),
    connection,
  );
  const main = h("main", { id: "main", class: "main", tabindex: -1 });
  replaceChildren(document.getElementById("app"), rail, main);
  return { crawlList, projectList, main, connection };
}

let ui = null;

function showNewCrawl() {
  state.view = "new";
  state.run = null;
  highlightOpenRun();
  renderNewCrawl(ui.main);
}

async function boot() {
  ui = layout();
  mountCrawls(ui.crawlList);
  mountProjects(ui.projectList);
  wireCrawlEvents();
  onStreamState((connected, reconnected) => {
    ui.connection.hidden = connected;
    if (reconnected) {
      toast(T_COMMON.streamBack, "ok", 2500);
      refreshCrawls();
      refreshProjects();
    }
  });
  connectStream();

  subscribe("crawl-started", (id) => {
    crawlStarted(id);
    refreshProjects();
  });
  subscribe("projects-changed", () => refreshProjects());
  subscribe("open-run", ({ project, id }) => {
    state.view = "run";
    state.run = { project, id };
    highlightOpenRun();
    openRun(ui.main, project, id).then(() => highlightOpenRun());
  });
  subscribe("run-closed", () => {
    state.run = null;
    state.view = "home";
    showHome(ui.main);
  });

  await loadConfig();
  await Promise.all([refreshCrawls(), refreshProjects()]);
  if (state.view === "home") {
    if (state.projects.length) showHome(ui.main);
    else showNewCrawl();
  }
}

boot();
