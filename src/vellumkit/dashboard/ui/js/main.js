// Start-up: the layout (left rail and main area), the event stream, the first
// reads of the settings, running crawls and projects, and the view named by
// the address (router.js).
import "./analysis_tabs.js";
import "./audit.js";
import { crawlStarted, mountCrawls, refreshCrawls, wireCrawlEvents } from "./crawls.js";
import { closeDetail } from "./detail.js";
import { h, icon, replaceChildren } from "./dom.js";
import { onLangChange, setLang } from "./i18n.js";
import "./issues.js";
import { showLiveCrawl } from "./livecrawl.js";
import { postJson } from "./api.js";
import { confirmModal, toast } from "./modal.js";
import { errorText, loadConfig, renderNewCrawl } from "./newcrawl.js";
import "./overview.js";
import "./pages.js";
import { highlightOpenRun, mountProjects, refreshProjects } from "./projects.js";
import { mountBanner, promoFooter } from "./promo.js";
import { currentRoute, navigate, redispatch, registerRoute, startRouter } from "./router.js";
import { forgetRun, showHome, showRun } from "./runview.js";
import { renderSettings, settingsEntry } from "./settings.js";
import { state, subscribe } from "./state.js";
import { connectStream, isConnected, onStreamState } from "./stream.js";
import { T_COMMON, T_RAIL } from "./texts.js";

function layout() {
  const newBtn = h(
    "button",
    { type: "button", class: "btn primary wide", id: "new-crawl", onclick: () => navigate(["new"]) },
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
    settingsEntry(() => navigate(["settings"])),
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

// The language of the screens, exports and reports (setting `lang`), and
// leaving the application.
function railFooter() {
  const lang = h(
    "select",
    { id: "export-lang", title: T_RAIL.lang },
    Object.entries(T_RAIL.langs).map(([v, label]) => h("option", { value: v, text: label, lang: v })),
  );
  lang.value = state.config && state.config.lang === "en" ? "en" : "fr";
  lang.addEventListener("change", async () => {
    const chosen = lang.value;
    try {
      const reply = await postJson("/api/config", { lang: chosen });
      state.config = reply.config || state.config;
    } catch (e) {
      toast(errorText(e), "error");
      lang.value = state.config && state.config.lang === "en" ? "en" : "fr";
      return;
    }
    setLang(chosen);
    toast(T_RAIL.langSaved, "ok", 2500);
    const again = document.getElementById("export-lang");
    if (again) again.focus();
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

function markView(view) {
  state.view = view;
  state.openRun = null;
  highlightOpenRun();
}

function wireRoutes() {
  registerRoute("new", () => {
    markView("new");
    closeDetail();
    renderNewCrawl(ui.main);
  });
  registerRoute("settings", () => {
    markView("settings");
    closeDetail();
    renderSettings(ui.main);
  });
  registerRoute("crawl", ([id]) => {
    markView("crawl");
    closeDetail();
    showLiveCrawl(ui.main, id);
  });
  registerRoute("run", ([project, id, tab]) => {
    if (!project || !id) {
      navigate([], { replace: true });
      showStart();
      return;
    }
    state.view = "run";
    state.openRun = { project, id };
    highlightOpenRun();
    showRun(ui.main, project, id, tab).then(() => highlightOpenRun());
  });
}

// Home: the welcome card when runs exist, else the form.
function showStart() {
  state.openRun = null;
  closeDetail();
  if (state.projects.length) {
    markView("home");
    showHome(ui.main);
  } else {
    markView("new");
    renderNewCrawl(ui.main);
  }
}

function mount() {
  ui = layout();
  mountCrawls(ui.crawlList);
  mountProjects(ui.projectList);
  ui.connection.hidden = isConnected();
  mountBanner(document.getElementById("app"));
}

async function boot() {
  await loadConfig();
  // The setting `lang` chooses the language; "?lang=en" in the address shows
  // the screens in that language without changing the setting.
  const asked = typeof location !== "undefined" ? new URLSearchParams(location.search).get("lang") : null;
  setLang(asked || (state.config && state.config.lang === "en" ? "en" : "fr"));
  mount();
  wireCrawlEvents();
  wireRoutes();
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
    if (id) navigate(["crawl", id]);
  });
  subscribe("projects-changed", () => refreshProjects());
  subscribe("open-run", ({ project, id, tab }) => navigate(["run", project, id, tab || "overview"]));
  subscribe("run-deleted", ({ project, id }) => {
    forgetRun(project, id);
    const [key, p, r] = currentRoute();
    if (key === "run" && p === project && r === id) navigate([]);
  });
  // A change of language draws every screen again from what is in memory.
  onLangChange(() => {
    closeDetail();
    mount();
    redispatch();
  });

  await Promise.all([refreshCrawls(), refreshProjects()]);
  startRouter(() => showStart());
}

boot();
