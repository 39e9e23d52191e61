// A virtualised table: only the rows in view (plus a margin) exist in the DOM,
// recycled while scrolling, so tens of thousands of rows scroll smoothly.
// Keyboard: arrows, Page Up/Down, Home/End move the active row; Enter opens it.
import { h, rafThrottle, setText, uid } from "./dom.js";

const OVERSCAN = 8;

// columns: [{key, label, width, align, text(row), cls(row)}]
// options: {rowHeight, label, emptyText, onOpen(row), onSort(key)}
export function createVTable(columns, options) {
  const rowHeight = options.rowHeight || 32;
  const template = columns.map((c) => c.width || "1fr").join(" ");
  const gridId = uid("vt");
  let rows = [];
  let version = 0;
  let active = -1;
  let sort = { key: null, dir: 1 };
  const pool = [];

  const headCells = columns.map((c) => {
    const btn = h(
      "button",
      { type: "button", class: "vt-sort", onclick: () => options.onSort && options.onSort(c.key) },
      h("span", { text: c.label }),
      h("span", { class: "vt-arrow", "aria-hidden": "true" }),
    );
    return h("div", { role: "columnheader", class: `vt-th ${c.align || ""}`, dataset: { key: c.key } }, btn);
  });
  const headRow = h("div", { role: "row", class: "vt-row vt-headrow", "aria-rowindex": 1 }, headCells);
  headRow.style.gridTemplateColumns = template;
  const sizer = h("div", { class: "vt-sizer" });
  const empty = h("div", { class: "vt-empty", hidden: true, text: options.emptyText || "" });
  const body = h("div", { class: "vt-body", role: "rowgroup", tabindex: 0 }, sizer, empty);
  const root = h(
    "div",
    { class: "vt", role: "grid", id: gridId, "aria-label": options.label || "", "aria-rowcount": 1 },
    h("div", { role: "rowgroup", class: "vt-head" }, headRow),
    body,
  );

  function makeRow(slot) {
    const cells = columns.map((c) => h("div", { role: "gridcell", class: `vt-td ${c.align || ""}` }));
    const row = h("div", { role: "row", class: "vt-row", id: `${gridId}-r${slot}` }, cells);
    row.style.gridTemplateColumns = template;
    row.style.height = `${rowHeight}px`;
    row._idx = -1;
    row._ver = -1;
    row._cells = cells;
    row.addEventListener("click", () => {
      if (row._idx < 0) return;
      setActive(row._idx, false);
      if (options.onOpen) options.onOpen(rows[row._idx]);
    });
    sizer.appendChild(row);
    return row;
  }

  function fill(row, idx) {
    const data = rows[idx];
    row._idx = idx;
    row._ver = version;
    row.setAttribute("aria-rowindex", String(idx + 2));
    row.style.transform = `translateY(${idx * rowHeight}px)`;
    columns.forEach((c, k) => {
      const cell = row._cells[k];
      setText(cell, c.text(data));
      const cls = `vt-td ${c.align || ""} ${c.cls ? c.cls(data) : ""}`;
      if (cell.className !== cls) cell.className = cls;
      if (c.title) cell.title = typeof c.title === "function" ? c.title(data) : c.text(data);
    });
  }

  function render() {
    const viewH = body.clientHeight || 600;
    const first = Math.max(0, Math.floor(body.scrollTop / rowHeight) - OVERSCAN);
    const count = Math.ceil(viewH / rowHeight) + 2 * OVERSCAN;
    while (pool.length < count) pool.push(makeRow(pool.length));
    for (let k = 0; k < pool.length; k += 1) {
      const row = pool[k];
      // Slots keep their index modulo the pool size, so a row scrolled out is
      // reused for the row scrolled in and the others stay untouched.
      const idx = first + ((k - (first % pool.length) + pool.length) % pool.length);
      if (idx < rows.length && idx < first + count) {
        if (row._idx !== idx || row._ver !== version) fill(row, idx);
        row.hidden = false;
        row.classList.toggle("active", idx === active);
        row.setAttribute("aria-selected", idx === active ? "true" : "false");
      } else if (!row.hidden) {
        row.hidden = true;
        row._idx = -1;
      }
    }
    const activeRow = pool.find((r) => r._idx === active && !r.hidden);
    if (activeRow) body.setAttribute("aria-activedescendant", activeRow.id);
    else body.removeAttribute("aria-activedescendant");
  }
  const schedule = rafThrottle(render);
  body.addEventListener("scroll", schedule, { passive: true });
  if (typeof ResizeObserver === "function") new ResizeObserver(schedule).observe(body);

  function setActive(idx, scroll = true) {
    if (!rows.length) return;
    active = Math.max(0, Math.min(rows.length - 1, idx));
    if (scroll) {
      const top = active * rowHeight;
      if (top < body.scrollTop) body.scrollTop = top;
      else if (top + rowHeight > body.scrollTop + body.clientHeight) {
        body.scrollTop = top + rowHeight - body.clientHeight;
      }
    }
    render();
  }

  body.addEventListener("keydown", (ev) => {
    const page = Math.max(1, Math.floor(body.clientHeight / rowHeight) - 1);
    const moves = {
      ArrowDown: active + 1,
      ArrowUp: active - 1,
      PageDown: active + page,
      PageUp: active - page,
      Home: 0,
      End: rows.length - 1,
    };
    if (ev.key in moves) {
      ev.preventDefault();
      setActive(active < 0 ? 0 : moves[ev.key]);
    } else if (ev.key === "Enter" && active >= 0 && rows[active]) {
      ev.preventDefault();
      if (options.onOpen) options.onOpen(rows[active]);
    }
  });

  return {
    el: root,
    body,
    setRows(next, keepScroll = false) {
      rows = next;
      version += 1;
      active = -1;
      sizer.style.height = `${rows.length * rowHeight}px`;
      root.setAttribute("aria-rowcount", String(rows.length + 1));
      empty.hidden = rows.length > 0;
      if (!keepScroll) body.scrollTop = 0;
      render();
    },
    setSort(key, dir) {
      sort = { key, dir };
      headCells.forEach((cell) => {
        const on = cell.dataset.key === sort.key;
        cell.setAttribute("aria-sort", on ? (dir > 0 ? "ascending" : "descending") : "none");
        setText(cell.querySelector(".vt-arrow"), on ? (dir > 0 ? "▲" : "▼") : "");
      });
    },
    setEmptyText(text) {
      setText(empty, text);
    },
    refresh() {
      version += 1;
      render();
    },
    focus() {
      body.focus();
    },
  };
}
