// Projects and their runs in the left rail: open, delete, resume.
import { ApiError, getJson, postJson } from "./api.js";
import { refreshCrawls } from "./crawls.js";
import { h, icon, replaceChildren } from "./dom.js";
import { runDate } from "./format.js";
import { confirmModal, toast } from "./modal.js";
import { errorText } from "./newcrawl.js";
import { navigate } from "./router.js";
import { state, publish } from "./state.js";
import { T_COMMON, T_CRAWLS, T_RAIL as T } from "./texts.js";

let listEl = null;
const expanded = new Set();
let firstListing = true;

export function mountProjects(container) {
  listEl = container;
  render();
}

export async function refreshProjects() {
  // A crawl's run id is known once its session has created the run file: ask
  // for it, so that the run being written is recognised in the list.
  if ([...state.crawls.values()].some((m) => (m.status === "running" || m.status === "paused") && !m.run_id)) {
    await refreshCrawls();
  }
  try {
    const reply = await getJson("/api/projects");
    state.projects = Array.isArray(reply.projects) ? reply.projects : [];
    state.projectsAvailable = true;
  } catch (e) {
    if (!(e instanceof ApiError)) throw e;
    state.projectsAvailable = e.status !== 404;
    state.projects = [];
  }
  // The first listing opens a few projects; later ones keep the user's choice.
  if (firstListing && state.projects.length) {
    firstListing = false;
    const open = state.projects.length <= 4 ? state.projects : state.projects.slice(0, 1);
    for (const p of open) expanded.add(p.project);
  }
  state.projectsListedAt = Date.now();
  render();
  publish("projects-listed");
}

function isOpen(run) {
  return state.openRun && state.openRun.project === run.project && state.openRun.id === run.run_id;
}

// The crawl of this session that is writing the run right now, if any: its
// file holds the pages so far and reads as interrupted until the crawl ends.
function liveCrawlOf(run) {
  for (const m of state.crawls.values()) {
    if ((m.status === "running" || m.status === "paused") && m.run_id === run.run_id) {
      const domain = String(m.domain || "").toLowerCase();
      if (!domain || domain === String(run.domain || "").toLowerCase() || run.project === m.project) return m;
    }
  }
  return null;
}

function runItem(run) {
  const date = runDate(run);
  const live = liveCrawlOf(run);
  const total = live ? Math.max(live.total || 0, run.total_pages || 0) : run.total_pages || 0;
  const label = `${date} · ${T_COMMON.pages(total)}`;
  const open = h(
    "button",
    {
      type: "button",
      class: "run-open",
      "aria-current": isOpen(run) ? "true" : null,
      onclick: () => publish("open-run", { project: run.project, id: run.run_id }),
      title: `${T.open} — ${run.run_id}`,
    },
    h("span", { class: "run-date", text: date }),
    h(
      "span",
      { class: "run-meta muted" },
      `${T.pagesShort(total)} · ${T.sizeKo(run.size_kb || 0)}`,
      live ? h("span", { class: "badge st-running", text: T.crawling }) : null,
      run.stopped && !live ? h("span", { class: "badge st-stopped", text: T.incomplete }) : null,
      run.unreadable ? h("span", { class: "badge st-error", text: T.unreadable }) : null,
    ),
  );
  // A damaged file cannot be opened; it is listed only so that it can be deleted.
  if (run.unreadable) {
    open.disabled = true;
    open.title = T.unreadableHint;
  }
  if (live) {
    // Opening a run that is being written shows the crawl itself.
    open.onclick = null;
    open.addEventListener("click", (ev) => {
      ev.stopImmediatePropagation();
      navigate(["crawl", live.id]);
    }, { capture: true });
  }
  const stateText = live ? T.crawling : run.stopped ? T.incomplete : "";
  open.setAttribute("aria-label", `${T.open} ${run.domain} ${label}${stateText ? ` (${stateText})` : ""}${run.unreadable ? ` (${T.unreadable})` : ""}`);
  const actions = h(
    "span",
    { class: "run-actions" },
    live
      ? h("button", {
          type: "button",
          class: "btn small ghost",
          title: T.followCrawl,
          "aria-label": `${T.followCrawl} (${date})`,
          text: T_CRAWLS.follow,
          onclick: () => navigate(["crawl", live.id]),
        })
      : run.stopped && !run.legacy
      ? h("button", {
          type: "button",
          class: "btn icon ghost",
          title: T.resumeRun,
          "aria-label": `${T.resumeRun} (${date})`,
          onclick: () => resumeRun(run),
        }, icon("resume"))
      : null,
    h("button", {
      type: "button",
      class: "btn icon ghost danger-text",
      title: T.delRun,
      "aria-label": `${T.delRun} (${date})`,
      onclick: () => deleteRun(run),
    }, icon("trash")),
  );
  return h("li", { class: "run-item" }, open, actions);
}

function render() {
  if (!listEl) return;
  if (!state.projects.length) {
    replaceChildren(
      listEl,
      h("p", { class: "muted small", text: state.projectsAvailable ? T.noProject : T_COMMON.unavailable }),
    );
    return;
  }
  const items = state.projects.map((p) => {
    const isExpanded = expanded.has(p.project);
    const runsId = `runs-${p.project}`;
    const head = h(
      "button",
      {
        type: "button",
        class: "project-head",
        "aria-expanded": isExpanded ? "true" : "false",
        "aria-controls": runsId,
        onclick: () => {
          if (expanded.has(p.project)) expanded.delete(p.project);
          else expanded.add(p.project);
          render();
        },
      },
      h("span", { class: "chev", "aria-hidden": "true", text: isExpanded ? "▾" : "▸" }),
      h("span", { class: "project-name", text: p.domain || p.project }),
      h("span", { class: "muted small", text: T.runs((p.runs || []).length) }),
    );
    const runs = h("ul", { class: "runs", id: runsId, hidden: !isExpanded }, (p.runs || []).map(runItem));
    return h("li", { class: "project" }, head, runs);
  });
  replaceChildren(listEl, h("ul", { class: "projects" }, items));
}

async function deleteRun(run) {
  const ok = await confirmModal(
    T.confirmDelTitle,
    T.confirmDel(run.domain, runDate(run), T_COMMON.pages(run.total_pages || 0)),
    T.del,
  );
  if (!ok) return;
  try {
    const reply = await postJson("/api/delete-run", undefined, { project: run.project, id: run.run_id });
    if (reply.ok) {
      toast(T.deleted, "ok");
      publish("run-deleted", { project: run.project, id: run.run_id });
    } else {
      toast(reply.error || T_COMMON.serverError, "error", 9000);
    }
  } catch (e) {
    toast(errorText(e), "error");
  }
  refreshProjects();
}

async function resumeRun(run) {
  try {
    const reply = await postJson("/api/resume-run", { project: run.project, run_id: run.run_id });
    toast(T.resumed, "ok");
    publish("crawl-started", reply.crawl_id);
    // The crawl id names the session now writing this run (the same id when it
    // was already being resumed).
    const m = state.crawls.get(reply.crawl_id);
    if (m && !m.run_id) m.run_id = run.run_id;
  } catch (e) {
    toast(errorText(e), "error", 9000);
  }
}

export function highlightOpenRun() {
  render();
}
