// The Issues tab: the catalogue grouped by severity with the number of pages
// concerned; choosing an issue filters the pages table.
import { h } from "./dom.js";
import { T_ISSUES as T } from "./texts.js";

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
          h(
            "ul",
            { class: "issue-list" },
            present.map((c) =>
              h(
                "li",
                {},
                h(
                  "button",
                  {
                    type: "button",
                    class: "issue-item",
                    onclick: () => onPick(c.label),
                    "aria-label": `${c.label}, ${T.pagesCount(c.count)} — ${T.showPages}`,
                  },
                  h("span", { class: "issue-label", text: c.label }),
                  h("span", { class: "issue-bar", "aria-hidden": "true" }, barFill(c.count / Math.max(1, run.rows.length))),
                  h("span", { class: "issue-count", text: T.pagesCount(c.count) }),
                ),
              ),
            ),
          ),
        ),
      );
    }
    if (!any) root.appendChild(h("p", { class: "ok-text", text: T.noIssue }));
    root.appendChild(h("p", { class: "muted small", text: T.clean(clean) }));
  }
  return { el: root, refresh: render };
}

function barFill(share) {
  const fill = h("span", { class: "issue-bar-fill" });
  fill.style.width = `${Math.max(2, Math.round(share * 100))}%`;
  return fill;
}
