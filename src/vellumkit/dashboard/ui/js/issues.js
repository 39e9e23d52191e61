// The Issues tab: the catalogue grouped by severity with the number of pages
// concerned, what each issue means and how to fix it, its page list as CSV;
// choosing an issue filters the pages table.
import { csvText, downloadText, safeName } from "./csv.js";
import { h } from "./dom.js";
import { issueLabel } from "./format.js";
import { registerTab } from "./runview.js";
import { T_ISSUES as T, T_RUN } from "./texts.js";
import { T_ISSUE_HELP, T_ISSUES_TAB as TT } from "./texts_issues.js";

const SEVERITIES = ["high", "med", "low", "info"];

export function createIssuesTab(run, onPick) {
  const root = h("section", { class: "issues-tab" });
  render();
  function render() {
    while (root.firstChild) root.removeChild(root.firstChild);
    if (!run.issues) {
      root.appendChild(h("p", { class: "muted", text: run.issuesPending ? "…" : T.unavailable }));
      return;
    }
    root.appendChild(h("p", { class: "muted small rule-note", text: TT.rule }));
    const { catalogue, urlsByLabel } = run.issues;
    let clean = 0;
    let any = false;
    for (const sev of SEVERITIES) {
      const items = catalogue
        .filter((c) => c.sev === sev)
        .map((c) => ({ ...c, count: (urlsByLabel.get(c.label) || new Set()).size }));
      const present = items.filter((c) => c.count > 0).sort((a, b) => b.count - a.count);
      clean += items.length - present.length;
      if (!present.length) continue;
      any = true;
      root.appendChild(
        h(
          "div",
          { class: `issue-group sev-${sev}` },
          h("h3", {}, h("span", { class: "sev-dot", "aria-hidden": "true" }), T.sev[sev], h("span", { class: "muted small", text: ` · ${present.length}` })),
          h("ul", { class: "issue-list" }, present.map((c) => issueItem(run, c, onPick))),
        ),
      );
    }
    if (!any) root.appendChild(h("p", { class: "ok-text", text: T.noIssue }));
    root.appendChild(h("p", { class: "muted small", text: T.clean(clean) }));
  }
  return { el: root, refresh: render, issuesChanged: render };
}

function issueItem(run, c, onPick) {
  const label = issueLabel(c);
  const help = T_ISSUE_HELP[c.id];
  const csv = h("button", {
    type: "button",
    class: "btn small ghost",
    text: TT.csv,
    "aria-label": TT.csvLabel(label),
    onclick: () => exportIssue(run, c, label),
  });
  return h(
    "li",
    { class: "issue-entry", dataset: { issue: c.id || "" } },
    h(
      "button",
      {
        type: "button",
        class: "issue-item",
        onclick: () => onPick(c.label),
        "aria-label": `${label}, ${T.pagesCount(c.count)} — ${T.showPages}`,
      },
      h("span", { class: "issue-label", text: label }),
      h("span", { class: "issue-bar", "aria-hidden": "true" }, barFill(c.count / Math.max(1, run.rows.length))),
      h("span", { class: "issue-count", text: T.pagesCount(c.count) }),
    ),
    h(
      "div",
      { class: "issue-help" },
      help
        ? h(
            "p",
            { class: "small" },
            h("strong", { text: `${TT.what} : ` }),
            h("span", { class: "issue-what", text: help.what }),
            " ",
            h("strong", { text: `${TT.fix} : ` }),
            h("span", { class: "issue-fix", text: help.fix }),
          )
        : null,
      csv,
    ),
  );
}

function exportIssue(run, c, label) {
  const rows = (run.issues.rowsByLabel && run.issues.rowsByLabel[c.label]) || [];
  const text = csvText(
    TT.csvHeaders,
    rows.map((r) => [r.url || "", r.status ?? "", r.title || "", label]),
  );
  downloadText(`${safeName(run.project)}_${safeName(run.id)}_${safeName(c.id || label)}.csv`, text);
}

function barFill(share) {
  const fill = h("span", { class: "issue-bar-fill" });
  fill.style.width = `${Math.max(2, Math.round(share * 100))}%`;
  return fill;
}

registerTab({
  key: "issues",
  order: 30,
  label: () => T_RUN.tabs.issues,
  create: (run, ctx) =>
    createIssuesTab(run, (label) => {
      ctx.select("pages");
      const pages = ctx.tab("pages");
      if (pages) {
        pages.setIssueFilter(label);
        pages.focusTable();
      }
    }),
});
