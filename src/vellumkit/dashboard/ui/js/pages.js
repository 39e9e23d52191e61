// The Pages tab: quick filters, the virtualised, sortable table and the detail
// panel of the chosen page.
import { debounce, h, replaceChildren, setText } from "./dom.js";
import { openDetail } from "./detail.js";
import { T_COMMON, T_PAGES as T, fmtInt } from "./texts.js";
import { createVTable } from "./vtable.js";

const COLUMNS = [
  { key: "url", label: T.cols.url, width: "minmax(220px,3fr)", text: (r) => r.url, title: true, cls: () => "mono" },
  { key: "status", label: T.cols.status, width: "72px", align: "num", text: (r) => (r.status === null ? T.err : String(r.status)), cls: (r) => `sc-${r.sc}` },
  { key: "indexable", label: T.cols.indexable, width: "86px", text: (r) => (r.idx === true ? T_COMMON.yes : r.idx === false ? T_COMMON.no : "—"), cls: (r) => (r.idx === false ? "idx-no" : "") },
  { key: "title", label: T.cols.title, width: "minmax(160px,2fr)", text: (r) => r.title, title: true },
  { key: "words", label: T.cols.words, width: "70px", align: "num", text: (r) => fmtInt(r.words) },
  { key: "depth", label: T.cols.depth, width: "58px", align: "num", text: (r) => String(r.depth) },
  { key: "time", label: T.cols.time, width: "92px", align: "num", text: (r) => fmtInt(r.time) },
  { key: "inlinks", label: T.cols.inlinks, width: "104px", align: "num", text: (r) => fmtInt(r.inl) },
  { key: "issues", label: T.cols.issues, width: "92px", align: "num", text: (r) => (r.nIss === null ? "—" : String(r.nIss)), cls: (r) => (r.nIss > 0 ? "has-issues" : "") },
];

const SORT_VALUE = {
  url: (r) => r.urlKey,
  status: (r) => (r.status === null ? -1 : r.status),
  indexable: (r) => (r.idx === true ? 1 : r.idx === false ? 0 : -1),
  title: (r) => r.titleKey,
  words: (r) => r.words,
  depth: (r) => r.depth,
  time: (r) => r.time,
  inlinks: (r) => r.inl,
  issues: (r) => (r.nIss === null ? -1 : r.nIss),
};

export function createPagesTab(run) {
  const filters = { sc: "", idx: "", issue: "", q: "" };
  let sort = { key: null, dir: 1 };
  let sortedAll = run.rows;

  const table = createVTable(COLUMNS, {
    rowHeight: 32,
    label: T.tableLabel,
    emptyText: T.noRows,
    onOpen: (row) => openDetail(run, row.url, () => table.focus()),
    onSort: (key) => {
      sort = sort.key === key ? { key, dir: -sort.dir } : { key, dir: 1 };
      sortRows();
      apply();
    },
  });

  const search = h("input", { type: "search", class: "search", placeholder: T.search, "aria-label": T.search });
  const scSel = h(
    "select",
    { "aria-label": T.statusFilter },
    h("option", { value: "", text: T.statusAll }),
    Object.entries(T.statusClasses).map(([v, label]) => h("option", { value: v, text: label })),
  );
  const idxSel = h(
    "select",
    { "aria-label": T.indexFilter },
    h("option", { value: "", text: T.indexAll }),
    h("option", { value: "yes", text: T.indexYes }),
    h("option", { value: "no", text: T.indexNo }),
  );
  const issueSel = h("select", { "aria-label": T.issueFilter, class: "issue-filter" });
  fillIssueOptions(issueSel, run);
  const counter = h("span", { class: "muted counter", "aria-live": "polite" });
  const reset = h("button", { type: "button", class: "btn small ghost", text: T.reset });

  search.addEventListener("input", debounce(() => {
    filters.q = search.value.trim().toLowerCase();
    apply();
  }, 150));
  scSel.addEventListener("change", () => {
    filters.sc = scSel.value;
    apply();
  });
  idxSel.addEventListener("change", () => {
    filters.idx = idxSel.value;
    apply();
  });
  issueSel.addEventListener("change", () => {
    filters.issue = issueSel.value;
    apply();
  });
  reset.addEventListener("click", () => setFilters(""));

  function setFilters(issue) {
    Object.assign(filters, { sc: "", idx: "", issue, q: "" });
    search.value = "";
    scSel.value = "";
    idxSel.value = "";
    issueSel.value = issue;
    apply();
  }

  function sortRows() {
    if (!sort.key) {
      sortedAll = run.rows;
    } else {
      const value = SORT_VALUE[sort.key];
      const keyed = run.rows.map((r) => [value(r), r.i, r]);
      const dir = sort.dir;
      keyed.sort((a, b) => (a[0] < b[0] ? -dir : a[0] > b[0] ? dir : a[1] - b[1]));
      sortedAll = keyed.map((k) => k[2]);
    }
    table.setSort(sort.key, sort.dir);
  }

  function apply() {
    const issueUrls = filters.issue && run.issues ? run.issues.urlsByLabel.get(filters.issue) : null;
    const q = filters.q;
    const out = sortedAll.filter(
      (r) =>
        (!filters.sc || r.sc === filters.sc) &&
        (!filters.idx || (filters.idx === "yes" ? r.idx === true : r.idx !== true)) &&
        (!filters.issue || (issueUrls && issueUrls.has(r.url))) &&
        (!q || r.search.includes(q)),
    );
    table.setRows(out);
    setText(counter, T.count(out.length, run.rows.length));
  }

  const root = h(
    "section",
    { class: "pages-tab" },
    h("div", { class: "filters" }, search, scSel, idxSel, issueSel, reset, counter),
    table.el,
  );
  sortRows();
  apply();

  return {
    el: root,
    // Shows every page with this issue: the other filters are cleared.
    setIssueFilter(label) {
      setFilters(label);
    },
    issuesChanged() {
      fillIssueOptions(issueSel, run);
      sortRows();
      apply();
    },
    focusTable() {
      table.focus();
    },
    refresh() {
      table.refresh();
    },
  };
}

function fillIssueOptions(select, run) {
  const current = select.value;
  const options = [h("option", { value: "", text: T.issueAll })];
  if (run.issues) {
    for (const item of run.issues.catalogue) {
      const set = run.issues.urlsByLabel.get(item.label);
      if (!set || !set.size) continue;
      options.push(h("option", { value: item.label, text: `${item.label} (${fmtInt(set.size)})` }));
    }
  }
  replaceChildren(select, options);
  select.value = current;
  select.disabled = !run.issues;
}
