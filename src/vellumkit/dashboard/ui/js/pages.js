// The Pages tab: quick filters, the virtualised, sortable table with its
// column chooser, and the detail panel of the chosen page.
import { debounce, h, replaceChildren, setText } from "./dom.js";
import { openDetail } from "./detail.js";
import { fold, issueLabel, originOf, relativeUrl, statusChain } from "./format.js";
import { registerTab } from "./runview.js";
import { T_COMMON, T_PAGES as T, T_RUN, fmtInt } from "./texts.js";
import { createVTable } from "./vtable.js";

const REDIRECT_LABEL = "Redirection (3xx)";
const COLUMN_STORE = "vk.pages.columns";

function columns(origin) {
  return [
    { key: "url", label: T.cols.url, width: "minmax(220px,3fr)", text: (r) => relativeUrl(r.url, origin), title: (r) => r.url, cls: () => "mono", fixed: true },
    { key: "status", label: T.cols.status, width: "96px", align: "num", text: (r) => statusChain(r.status, r.chain, T.err), cls: (r) => `sc-${r.sc}` },
    { key: "indexable", label: T.cols.indexable, width: "86px", text: (r) => (r.idx === true ? T_COMMON.yes : r.idx === false ? T_COMMON.no : "—"), cls: (r) => (r.idx === false ? "idx-no" : "") },
    { key: "title", label: T.cols.title, width: "minmax(160px,2fr)", text: (r) => r.title, title: (r) => r.title },
    { key: "words", label: T.cols.words, width: "70px", align: "num", text: (r) => fmtInt(r.words) },
    { key: "depth", label: T.cols.depth, width: "58px", align: "num", text: (r) => fmtInt(r.depth) },
    { key: "time", label: T.cols.time, width: "92px", align: "num", text: (r) => fmtInt(r.time) },
    { key: "inlinks", label: T.cols.inlinks, width: "104px", align: "num", text: (r) => fmtInt(r.inl) },
    { key: "issues", label: T.cols.issues, width: "92px", align: "num", text: (r) => (r.nIss === null ? "—" : fmtInt(r.nIss)), cls: (r) => (r.nIss > 0 ? "has-issues" : "") },
  ];
}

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

function storedColumns() {
  try {
    const v = JSON.parse(localStorage.getItem(COLUMN_STORE) || "null");
    return Array.isArray(v) ? new Set(v) : null;
  } catch (e) {
    return null;
  }
}

function storeColumns(hidden) {
  try {
    localStorage.setItem(COLUMN_STORE, JSON.stringify([...hidden]));
  } catch (e) {
    // Private storage refused: the choice lasts for this session only.
  }
}

export function createPagesTab(run) {
  const filters = { sc: "", idx: "", issue: "", q: "" };
  let sort = { key: null, dir: 1 };
  let sortedAll = run.rows;
  const origin = originOf(run.meta.start_url || (run.rows[0] && run.rows[0].url));
  const allColumns = columns(origin);
  const hidden = storedColumns() || new Set();
  let table = null;
  const tableSlot = h("div", { class: "table-slot" });

  function buildTable() {
    const shown = allColumns.filter((c) => c.fixed || !hidden.has(c.key));
    table = createVTable(shown, {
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
    replaceChildren(tableSlot, table.el);
  }

  const search = h("input", { type: "search", class: "search", placeholder: T.search, "aria-label": T.search });
  const scSel = h(
    "select",
    { "aria-label": T.statusFilter, class: "status-filter" },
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

  // Column chooser: a disclosure with one check box per optional column.
  const chooserBox = h(
    "fieldset",
    { class: "col-chooser", hidden: true },
    h("legend", { text: T.columnsTitle }),
    allColumns
      .filter((c) => !c.fixed)
      .map((c) => {
        const box = h("input", { type: "checkbox", checked: !hidden.has(c.key), dataset: { col: c.key } });
        box.addEventListener("change", () => {
          if (box.checked) hidden.delete(c.key);
          else hidden.add(c.key);
          storeColumns(hidden);
          buildTable();
          table.setSort(sort.key, sort.dir);
          apply();
        });
        return h("label", { class: "check" }, box, h("span", { text: c.label }));
      }),
  );
  const chooserBtn = h("button", { type: "button", class: "btn small ghost", "aria-expanded": "false", text: T.columns });
  chooserBtn.addEventListener("click", () => {
    chooserBox.hidden = !chooserBox.hidden;
    chooserBtn.setAttribute("aria-expanded", chooserBox.hidden ? "false" : "true");
  });

  search.addEventListener("input", debounce(() => {
    filters.q = fold(search.value.trim());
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

  // The 3xx class is the pages of the "Redirection (3xx)" issue (redirects
  // that are not mere URL normalisations); until the issues are read, the
  // pages reached through a redirect or answered 3xx.
  function statusTest(sc) {
    if (sc !== "3xx") return (r) => r.sc === sc;
    const redirected = run.issues ? run.issues.urlsByLabel.get(REDIRECT_LABEL) || new Set() : null;
    if (redirected) return (r) => redirected.has(r.url);
    return (r) => r.sc === "3xx" || r.chain !== null;
  }

  function apply() {
    const issueUrls = filters.issue && run.issues ? run.issues.urlsByLabel.get(filters.issue) : null;
    const q = filters.q;
    const scTest = filters.sc ? statusTest(filters.sc) : null;
    const out = sortedAll.filter(
      (r) =>
        (!scTest || scTest(r)) &&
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
    h("div", { class: "filters" }, search, scSel, idxSel, issueSel, reset, chooserBtn, counter),
    chooserBox,
    tableSlot,
  );
  buildTable();
  sortRows();
  apply();

  return {
    el: root,
    // Shows every page with this issue: the other filters are cleared.
    setIssueFilter(label) {
      setFilters(label);
    },
    setStatusFilter(sc) {
      setFilters("");
      scSel.value = sc;
      filters.sc = sc;
      apply();
    },
    issuesChanged() {
      fillIssueOptions(issueSel, run);
      sortRows();
      apply();
    },
    focusTable() {
      table.focus();
    },
    show() {
      table.refresh();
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
      options.push(h("option", { value: item.label, text: `${issueLabel(item)} (${fmtInt(set.size)})` }));
    }
  }
  replaceChildren(select, options);
  select.value = current;
  select.disabled = !run.issues;
}

registerTab({ key: "pages", order: 20, label: () => T_RUN.tabs.pages, create: (run) => createPagesTab(run) });
