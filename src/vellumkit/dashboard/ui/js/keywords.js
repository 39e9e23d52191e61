// The Keywords tab: the keyword report of the run for the typed keywords,
// the site's top words and phrases, and its near-duplicate pages.
import { getLargeJson } from "./api.js";
import { h, replaceChildren } from "./dom.js";
import { onLangChange } from "./i18n.js";
import { errorText } from "./newcrawl.js";
import { openPage } from "./pagelink.js";
import { appendInSlices } from "./slices.js";
import { T_KEYWORDS as T } from "./texts_keywords.js";

const ROWS_SHOWN = 300;

export function splitKeywords(text) {
  return String(text || "")
    .split(",")
    .map((k) => k.trim())
    .filter(Boolean);
}

export function createKeywordsTab(run) {
  const root = h("section", { class: "keywords-tab analysis-tab", "aria-labelledby": "keywords-title" });
  const input = h("input", { type: "text", id: "keywords-input", class: "wide-input", autocomplete: "off", "aria-describedby": "keywords-hint" });
  const st = { report: null, dup: null, busy: false, error: "", dupError: "", opened: false };
  let seq = 0;

  async function analyse() {
    const mine = ++seq;
    st.busy = true;
    st.error = "";
    render();
    try {
      const r = await getLargeJson("/api/keywords", { project: run.project, id: run.id, kw: splitKeywords(input.value).join(",") });
      if (mine !== seq) return;
      st.report = r;
    } catch (e) {
      if (mine !== seq) return;
      st.error = errorText(e);
    }
    st.busy = false;
    render();
  }

  async function neardup() {
    try {
      st.dup = await getLargeJson("/api/neardup", { project: run.project, id: run.id });
    } catch (e) {
      st.dupError = errorText(e);
    }
    render();
  }

  function pageButton(url) {
    return h("button", { type: "button", class: "linkish mono", title: T.open, text: url, onclick: (ev) => openPage(run, url, ev.currentTarget) });
  }

  function terms(title, list) {
    const items = Array.isArray(list) ? list : [];
    return h(
      "div",
      { class: "card terms" },
      h("h4", { text: title }),
      items.length
        ? h("ol", { class: "term-list" }, items.map(([term, k]) => h("li", {}, h("span", { text: String(term) }), h("span", { class: "muted small", text: T.times(k) }))))
        : h("p", { class: "muted", text: T.noTerms }),
    );
  }

  let stopRows = null;
  function fillSliced(parent, items, render) {
    if (stopRows) stopRows();
    stopRows = appendInSlices(parent, items, render);
    return parent;
  }

  function rowsTable(r) {
    const kws = Array.isArray(r.keywords) ? r.keywords : [];
    const rows = Array.isArray(r.rows) ? r.rows : [];
    if (!rows.length) return h("p", { class: "muted", text: T.noRows });
    const shown = rows.slice(0, ROWS_SHOWN);
    return [
      h("p", { class: "muted small", text: T.rowsNote(shown.length, rows.length) }),
      h(
        "div",
        { class: "table-scroll" },
        h(
          "table",
          { class: "data-table" },
          h(
            "thead",
            {},
            h(
              "tr",
              {},
              h("th", { scope: "col", text: T.cols.url }),
              h("th", { scope: "col", class: "num", text: T.cols.words }),
              kws.map((k) => h("th", { scope: "col", class: "num", text: k })),
              h("th", { scope: "col", class: "num", text: T.cols.total }),
              h("th", { scope: "col", class: "num", text: T.cols.quality }),
            ),
          ),
          fillSliced(h("tbody"), shown, (row) =>
              h(
                "tr",
                {},
                h("td", { class: "break" }, pageButton(row.url)),
                h("td", { class: "num", text: T.num(row.word_count || 0) }),
                kws.map((k, i) => h("td", { class: "num" }, String((row.counts || [])[i] ?? 0), h("span", { class: "muted small", text: ` (${T.density((row.densities || [])[i] ?? 0)})` }))),
                h("td", { class: "num", text: String(row.total ?? 0) }),
                h("td", { class: "num" }, h("span", { class: `quality q${row.quality >= 70 ? "good" : row.quality >= 40 ? "mid" : "low"}`, text: String(row.quality ?? 0) })),
              ),
          ),
        ),
      ),
    ];
  }

  function dupCard() {
    const d = st.dup;
    let content;
    if (st.dupError) content = h("p", { class: "form-error", role: "alert", text: st.dupError });
    else if (!d) content = h("p", { class: "muted", text: T.running });
    else if (d.capped) content = h("p", { class: "warn-text", text: T.neardupCapped(d.analyzed, d.cap) });
    else if (!Array.isArray(d.dup) || !d.dup.length) content = h("p", { class: "ok-text", text: T.neardupNone });
    else content = [h("p", { text: T.neardupCount(d.dup.length, d.analyzed) }), h("ul", { class: "plain-list page-list" }, d.dup.map((u) => h("li", {}, pageButton(u))))];
    return h("div", { class: "card" }, h("h3", { text: T.neardup }), h("p", { class: "muted small", text: T.neardupHint }), content);
  }

  function render() {
    const r = st.report;
    replaceChildren(
      root,
      h(
        "div",
        { class: "card" },
        h("h3", { id: "keywords-title", text: T.title }),
        h("p", { class: "muted", text: T.intro }),
        h(
          "form",
          {
            class: "analysis-form",
            onsubmit: (ev) => {
              ev.preventDefault();
              analyse();
            },
          },
          h("div", { class: "field" }, h("label", { for: "keywords-input", text: T.keywords }), input, h("span", { class: "hint", id: "keywords-hint", text: T.keywordsHint })),
          h("div", { class: "analysis-actions" }, h("button", { type: "submit", class: "btn primary", disabled: st.busy, text: T.run }), st.busy ? h("span", { class: "muted", role: "status", text: T.running }) : null),
        ),
        st.error ? h("p", { class: "form-error", role: "alert", text: `${T.failed} : ${st.error}` }) : null,
      ),
      r ? h("div", { class: "three-cols" }, terms(T.topWords, r.top_words), terms(T.topBigrams, r.top_bigrams), terms(T.topTrigrams, r.top_trigrams)) : null,
      r ? h("div", { class: "card" }, h("h3", { text: T.report }), rowsTable(r)) : null,
      dupCard(),
    );
  }

  render();
  onLangChange(() => {
    if (root.isConnected) render();
  });
  return {
    el: root,
    show() {
      if (st.opened) return;
      st.opened = true;
      analyse();
      neardup();
    },
  };
}
