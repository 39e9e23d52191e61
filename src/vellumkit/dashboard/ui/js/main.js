// Start-up: the layout (left rail and main area), the event stream and the
// first reads of the settings, running crawls and projects.
import { crawlStarted, mountCrawls, refreshCrawls, wireCrawlEvents } from "./crawls.js";
import { h, icon, replaceChildren } from "./dom.js";
import { postJson } from "./api.js";
import { setLang } from "./i18n.js";
import { confirmModal, toast } from "./modal.js";
import { errorText, loadConfig, renderNewCrawl } from "./newcrawl.js";
import { highlightOpenRun, mountProjects, refreshProjects } from "./projects.js";
import { mountBanner, promoFooter } from "./promo.js";
import { openRun, showHome } from "./runview.js";
import { followExportLang, renderSettings, settingsEntry } from "./settings.js";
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
    settingsEntry(() => showSettings()),
    h("section", { class: "rail-section", "aria-labelledby": "crawls-title" }, h("h2", { id: "crawls-title", text: T_RAIL.running }), crawlList),
    h(
      "section",
      { class: "rail-section grow", "aria-labelledby": "projects-title" },
      h("div", { class: "rail-title" }, h("h2", { id: "projects-title", text: T_RAIL.projects }), refresh),
      projectList,
    ),
    connection,
    railFooter(),
    promoFooter(),
  );
  const main = h("main", { id: "main", class: "main", tabindex: -1 });
  replaceChildren(document.getElementById("app"), rail, main);
  return { crawlList, projectList, main, connection };
}

let ui = null;

// Settings that are not per crawl, and leaving the application.
function railFooter() {
  const lang = h(
    "select",
    { id: "export-lang", "aria-label": T_RAIL.lang, title: T_RAIL.lang },
    Object.entries(T_RAIL.langs).map(([v, label]) => h("option", { value: v, text: label })),
  );
  lang.addEventListener("change", async () => {
    try {
      const reply = await postJson("/api/config", { lang: lang.value });
      state.config = reply.config || state.config;
      toast(T_RAIL.langSaved, "ok", 2500);
    } catch (e) {
      toast(errorText(e), "error");
    }
  });
  const quit = h("button", { type: "button", class: "btn small ghost", text: T_RAIL.quit, onclick: quitApp });
  return h("div", { class: "rail-footer" }, h("label", { for: "export-lang", class: "small muted", text: T_RAIL.lang }), h("div", { class: "rail-footer-row" }, lang, quit));
}

async function quitApp() {
  if (!(await confirmModal(T_RAIL.quitTitle, T_RAIL.quitText, T_RAIL.quit))) return;
  try {
    await postJson("/api/quit");
  } catch (e) {
    toast(errorText(e), "error");
    return;
  }
  replaceChildren(document.body, h("div", { class: "card quit-card", role: "status", text: T_RAIL.quitDone }));
}

function showNewCrawl() {
  state.view = "new";
  state.run = null;
  highlightOpenRun();
  renderNewCrawl(ui.main);
}

function showSettings() {
  state.view = "settings";
  state.run = null;
  highlightOpenRun();
  renderSettings(ui.main);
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
  followExportLang();
  mountBanner(document.getElementById("app"));
  document.getElementById("export-lang").value = state.config.lang === "en" ? "en" : "fr";
  await Promise.all([refreshCrawls(), refreshProjects()]);
  if (state.view === "home") {
    if (state.projects.length) showHome(ui.main);
    else showNewCrawl();
  }
}

// "?lang=en" opens the screens in English (the screen language otherwise starts in French).
if (typeof location !== "undefined" && new URLSearchParams(location.search).get("lang")) {
  setLang(new URLSearchParams(location.search).get("lang"));
}
boot();
