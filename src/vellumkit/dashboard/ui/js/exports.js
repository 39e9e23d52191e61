// The Exports & reports tab of an open run: data files (downloads, or the
// native save dialog inside the application's window), saving into the
// project's delivery folder, and the PDF reports.
import { ApiError, getJson, postJson } from "./api.js";
import { bridgeCan, nativeExport, notifyWindow, onBridgeReady, pickFolder, saveCopy } from "./bridge.js";
import { h, replaceChildren, uid } from "./dom.js";
import { onLangChange } from "./i18n.js";
import { toast } from "./modal.js";
import { errorText } from "./newcrawl.js";
import { generateReport, sendExportHints } from "./reports.js";
import { state } from "./state.js";
import { T_EXPORTS as T } from "./texts_exports.js";

const FORMATS = ["csv", "xlsx", "jsonl", "sitemap"];
const EXT = { csv: "csv", xlsx: "xlsx", jsonl: "jsonl", sitemap: "xml" };
const KINDS = ["audit", "teaser", "ressources", "hygiene", "semantic"];

function pad(n) {
  return String(n).padStart(2, "0");
}

// Local time as YYYYmmdd_HHMMSS.
export function stamp(d = new Date()) {
  return `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}_${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;
}

export function downloadName(fmt, d) {
  return `${fmt === "sitemap" ? "sitemap" : "seo_quandrelix"}_${stamp(d)}.${EXT[fmt]}`;
}

function isAbsolutePath(p) {
  return /^(\/|[A-Za-z]:[\\/]|\\\\)/.test(p);
}

function runParams(run) {
  return { project: run.project, id: run.id };
}

// Fetches the export of the named run and hands it to the browser as a download.
async function downloadExport(run, fmt) {
  const q = new URLSearchParams(runParams(run)).toString();
  let res;
  try {
    res = await fetch(`/api/${fmt}?${q}`, { cache: "no-store" });
  } catch (e) {
    throw new ApiError(0, "network");
  }
  if (!res.ok) throw new ApiError(res.status, (await res.text()).trim());
  const blob = await res.blob();
  const name = downloadName(fmt);
  const url = URL.createObjectURL(blob);
  const a = h("a", { href: url, download: name, hidden: true });
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  return name;
}

function deliverMap() {
  const m = state.config && state.config.deliver_map;
  return m && typeof m === "object" && !Array.isArray(m) ? m : {};
}

// Remembers the project's delivery folder in the settings (empty forgets it).
async function rememberDest(project, dest) {
  const map = { ...deliverMap() };
  if ((map[project] || "") === dest) return;
  if (dest) map[project] = dest;
  else delete map[project];
  try {
    const reply = await postJson("/api/config", { deliver_map: map });
    if (reply && reply.config) state.config = reply.config;
  } catch (e) {
    // The folder is still used for this request; only the memory of it failed.
  }
}

// The project's other runs for a before/after comparison: the earlier ones
// first, latest of them first (run ids are time stamps), then the later ones.
function otherRuns(run) {
  const p = (state.projects || []).find((x) => x.project === run.project);
  const others = ((p && p.runs) || []).filter((r) => r.run_id !== run.id);
  const earlier = others.filter((r) => String(r.run_id) < String(run.id));
  const later = others.filter((r) => String(r.run_id) > String(run.id));
  const byIdDesc = (a, b) => (String(a.run_id) < String(b.run_id) ? 1 : -1);
  return [...earlier.sort(byIdDesc), ...later.sort(byIdDesc)];
}

// The server writes reports in the export language of the settings: a report
// in another language sets it for the time of the request, then puts it back.
async function inLanguage(lang, work) {
  const previous = state.config && state.config.lang === "en" ? "en" : "fr";
  if (lang === previous) return work();
  await postJson("/api/config", { lang });
  try {
    return await work();
  } finally {
    try {
      const reply = await postJson("/api/config", { lang: previous });
      if (reply && reply.config) state.config = reply.config;
    } catch (e) {
      // The next language choice writes it again.
    }
  }
}

function resultLine(kind, text) {
  return h("p", { class: `result ${kind}`, role: kind === "error" ? "alert" : "status", text });
}

// The tab as the run view lists it.
export const EXPORTS_TAB = { key: "exports", order: 90, label: () => T.tab, create: (run) => createExportsTab(run) };

export function createExportsTab(run) {
  const el = h("div", { class: "exports-tab" });
  let destValue = deliverMap()[run.project] || "";
  let lastReport = null; // {path}
  let filesStatus = null;
  let saveStatus = null;
  let reportStatus = null;

  function field(label, control, hint) {
    const id = control.id || uid("f");
    control.id = id;
    if (hint) control.setAttribute("aria-describedby", `${id}-hint`);
    return h(
      "div",
      { class: "field" },
      h("label", { for: id, text: label }),
      control,
      hint ? h("span", { class: "hint", id: `${id}-hint`, text: hint }) : null,
    );
  }

  function destination() {
    const v = destValue.trim();
    if (v && !isAbsolutePath(v)) throw new Error(T.folderMissing);
    return v;
  }

  function deliverySection() {
    const input = h("input", {
      type: "text",
      id: "deliver-dest",
      name: "dest",
      value: destValue,
      autocomplete: "off",
      spellcheck: "false",
      "aria-describedby": "deliver-dest-hint",
    });
    input.addEventListener("input", () => {
      destValue = input.value;
    });
    const row = h("div", { class: "inline-row" }, input);
    if (bridgeCan("pick_folder")) {
      row.appendChild(
        h("button", {
          type: "button",
          class: "btn",
          id: "deliver-pick",
          text: T.pick,
          onclick: async () => {
            const folder = await pickFolder();
            if (folder) {
              destValue = folder;
              input.value = folder;
              rememberDest(run.project, folder);
            }
          },
        }),
      );
    }
    return h(
      "section",
      { class: "card export-card", "aria-labelledby": "deliver-title" },
      h("h3", { id: "deliver-title", text: T.deliveryTitle }),
      h("p", { class: "muted small", text: T.deliveryIntro }),
      h(
        "div",
        { class: "field" },
        h("label", { for: "deliver-dest", text: T.dest }),
        row,
        h("span", { class: "hint", id: "deliver-dest-hint", text: T.destHint }),
      ),
    );
  }

  function filesSection() {
    filesStatus = h("div", { class: "status-area", "aria-live": "polite" });
    const native = bridgeCan("export");
    const buttons = FORMATS.map((fmt) =>
      h(
        "div",
        { class: "file-row" },
        h("button", {
          type: "button",
          class: "btn",
          id: `export-${fmt}`,
          "data-fmt": fmt,
          text: native ? T.saveAs(T.formats[fmt]) : T.download(T.formats[fmt]),
          onclick: (ev) => exportFile(fmt, ev.currentTarget),
        }),
        h("span", { class: "muted small", text: T.formatHints[fmt] }),
      ),
    );
    return h(
      "section",
      { class: "card export-card", "aria-labelledby": "files-title" },
      h("h3", { id: "files-title", text: T.filesTitle }),
      h("p", { class: "muted small", text: T.filesIntro }),
      h("div", { class: "file-rows" }, buttons),
      filesStatus,
    );
  }

  async function exportFile(fmt, button) {
    button.disabled = true;
    replaceChildren(filesStatus, resultLine("busy", T.preparing));
    try {
      if (bridgeCan("export")) {
        // The native dialog exports the active dataset: this run, with the
        // screens' hints in place of another run's.
        await sendExportHints(run);
        const path = await nativeExport(fmt);
        replaceChildren(filesStatus, resultLine(path ? "ok" : "muted", path ? T.savedTo(path) : T.cancelled));
      } else {
        const name = await downloadExport(run, fmt);
        replaceChildren(filesStatus, resultLine("ok", T.downloaded(name)));
      }
    } catch (e) {
      replaceChildren(filesStatus, resultLine("error", `${T.failed} : ${errorText(e)}`));
    } finally {
      button.disabled = false;
    }
  }

  function saveSection() {
    saveStatus = h("div", { class: "status-area", "aria-live": "polite" });
    const fmt = h(
      "select",
      { id: "save-fmt", name: "fmt" },
      FORMATS.map((f) => h("option", { value: f, text: T.formats[f] })),
    );
    const name = h("input", { type: "text", id: "save-name", name: "name", autocomplete: "off" });
    const reveal = h("input", { type: "checkbox", id: "save-reveal", name: "reveal", checked: true });
    const button = h("button", { type: "submit", class: "btn primary", id: "save-go", text: T.save });
    const form = h(
      "form",
      { class: "export-form", "aria-labelledby": "save-title" },
      h("div", { class: "grid2" }, field(T.format, fmt), field(T.name, name, T.nameHint)),
      h("label", { class: "check", for: "save-reveal" }, reveal, h("span", { text: T.reveal })),
      h("div", { class: "form-actions" }, button),
    );
    form.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      button.disabled = true;
      replaceChildren(saveStatus, resultLine("busy", T.saving));
      try {
        const dest = destination();
        if (dest) rememberDest(run.project, dest);
        const reply = await getJson("/api/save", {
          fmt: fmt.value,
          reveal: reveal.checked ? "1" : "0",
          // Same folder as the reports of this site when no folder is chosen.
          dir: dest ? "" : (run.meta && run.meta.domain) || run.project,
          dest,
          name: name.value.trim(),
          ...runParams(run),
        });
        replaceChildren(saveStatus, resultLine("ok", T.savedTo(reply.path || reply.name || "")));
      } catch (e) {
        replaceChildren(saveStatus, resultLine("error", `${T.failed} : ${errorText(e)}`));
      } finally {
        button.disabled = false;
      }
    });
    return h(
      "section",
      { class: "card export-card", "aria-labelledby": "save-title" },
      h("h3", { id: "save-title", text: T.saveTitle }),
      form,
      saveStatus,
    );
  }

  function reportsSection() {
    reportStatus = h("div", { class: "status-area", "aria-live": "polite" });
    const group = uid("kind");
    const radios = KINDS.map((k, i) =>
      h(
        "label",
        { class: "kind", for: `report-${k}` },
        h("input", { type: "radio", name: group, id: `report-${k}`, value: k, checked: i === 0 }),
        h("span", { class: "kind-text" }, h("strong", { text: T.kinds[k] }), h("span", { class: "muted small", text: T.kindHints[k] })),
      ),
    );
    const runs = otherRuns(run);
    const before = h(
      "select",
      { id: "report-before", name: "before", disabled: !runs.length },
      runs.map((r) => h("option", { value: r.run_id, text: `${r.run_id}${r.pages !== undefined ? ` · ${r.pages} p.` : ""}` })),
    );
    const hygieneBox = h(
      "div",
      { class: "hygiene-box", hidden: true },
      runs.length ? field(T.before, before) : h("p", { class: "muted small", role: "note", text: T.noOtherRun }),
      h("p", { class: "muted small", text: T.after }),
    );
    const lang = h(
      "select",
      { id: "report-lang", name: "lang" },
      Object.entries(T.langs).map(([v, label]) => h("option", { value: v, text: label })),
    );
    lang.value = state.config && state.config.lang === "en" ? "en" : "fr";
    const button = h("button", { type: "submit", class: "btn primary", id: "report-go", text: T.generate });
    const fieldset = h("fieldset", {}, h("legend", { text: T.kind }), radios);
    const form = h(
      "form",
      { class: "export-form", "aria-labelledby": "reports-title" },
      fieldset,
      hygieneBox,
      h("div", { class: "grid2" }, field(T.lang, lang)),
      h("div", { class: "form-actions" }, button),
    );
    const kind = () => (form.querySelector(`input[name="${group}"]:checked`) || {}).value || "audit";
    const sync = () => {
      hygieneBox.hidden = kind() !== "hygiene";
      button.disabled = kind() === "hygiene" && !runs.length;
    };
    fieldset.addEventListener("change", sync);
    form.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      button.disabled = true;
      const k = kind();
      replaceChildren(reportStatus, resultLine("busy", k === "ressources" ? T.checking : T.generating));
      try {
        const dest = destination();
        if (dest) rememberDest(run.project, dest);
        const reply = await inLanguage(lang.value, () => generateReport(run, k, { dest, before: before.value, lang: lang.value }));
        lastReport = { path: reply.path };
        showReport();
        // A long report may end while the window is in the background.
        if (document.hidden) notifyWindow(T.produced);
      } catch (e) {
        const text = e && e.deferred ? T.linksDeferred : `${T.failed} : ${errorText(e)}`;
        replaceChildren(reportStatus, resultLine("error", text));
      } finally {
        sync();
      }
    });
    sync();
    return h(
      "section",
      { class: "card export-card", "aria-labelledby": "reports-title" },
      h("h3", { id: "reports-title", text: T.reportsTitle }),
      h("p", { class: "muted small", text: T.reportsIntro }),
      form,
      reportStatus,
    );
  }

  // The produced report: its path, and ways to open or keep it.
  function showReport() {
    if (!lastReport || !reportStatus) return;
    const path = lastReport.path || "";
    const href = `/api/report-file?${new URLSearchParams({ path }).toString()}`;
    const base = path.split(/[\\/]/).pop();
    const actions = [
      h("a", { class: "btn", id: "report-open", href, target: "_blank", rel: "noopener", text: T.openFile }),
      h("a", { class: "btn", id: "report-download", href, download: base, text: T.downloadFile }),
      h("button", {
        type: "button",
        class: "btn",
        id: "report-copy",
        text: T.copyPath,
        onclick: async () => {
          try {
            await navigator.clipboard.writeText(path);
            toast(T.copied, "ok", 2000);
          } catch (e) {
            const sel = window.getSelection();
            const range = document.createRange();
            range.selectNodeContents(pathEl);
            sel.removeAllRanges();
            sel.addRange(range);
          }
        },
      }),
    ];
    if (bridgeCan("save_copy")) {
      actions.push(
        h("button", {
          type: "button",
          class: "btn",
          id: "report-save-copy",
          text: T.saveCopy,
          onclick: async () => {
            try {
              const copy = await saveCopy(path);
              if (copy) toast(T.savedTo(copy), "ok", 4000);
            } catch (e) {
              toast(errorText(e), "error");
            }
          },
        }),
      );
    }
    const pathEl = h("code", { class: "break report-path", text: path });
    replaceChildren(
      reportStatus,
      h(
        "div",
        { class: "produced", role: "status" },
        h("h4", { text: T.produced }),
        h("p", {}, h("span", { class: "muted", text: `${T.path} : ` }), pathEl),
        h("div", { class: "inline-row wrap" }, actions),
      ),
    );
  }

  function render() {
    replaceChildren(el, deliverySection(), filesSection(), saveSection(), reportsSection());
    showReport();
  }
  render();
  const offs = [];
  const again = () => {
    if (!el.isConnected) {
      for (const off of offs) off();
      return;
    }
    render();
  };
  offs.push(onLangChange(again), onBridgeReady(again));
  return { el, refresh: render };
}
