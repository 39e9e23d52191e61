// Modal dialogs and passing notices. Built by hand rather than with <dialog>,
// so they behave the same in every engine: focus stays inside, Escape closes,
// focus returns where it was.
import { h, uid } from "./dom.js";
import { T_COMMON } from "./texts.js";

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex="0"], a[href]';

// openModal({title, body: [nodes], actions: [{label, kind, onClick}], onClose})
// onClick may return false to keep the dialog open. Returns {close, root}.
export function openModal({ title, body, actions, onClose, initialFocus }) {
  const previous = document.activeElement;
  const titleId = uid("modal-title");
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    document.removeEventListener("keydown", onKey, true);
    overlay.remove();
    if (onClose) onClose();
    if (previous && previous.isConnected && typeof previous.focus === "function") previous.focus();
  };
  const buttons = (actions || []).map((a) =>
    h("button", {
      type: "button",
      class: `btn ${a.kind || ""}`,
      text: a.label,
      onclick: async () => {
        const keep = a.onClick ? await a.onClick() : undefined;
        if (keep !== false) close();
      },
    }),
  );
  const box = h(
    "div",
    { class: "modal", role: "dialog", "aria-modal": "true", "aria-labelledby": titleId },
    h("h2", { id: titleId, class: "modal-title", text: title }),
    h("div", { class: "modal-body" }, body),
    h("div", { class: "modal-actions" }, buttons),
  );
  const overlay = h("div", { class: "overlay" }, box);
  overlay.addEventListener("mousedown", (ev) => {
    if (ev.target === overlay) close();
  });
  function onKey(ev) {
    if (ev.key === "Escape") {
      ev.preventDefault();
      close();
    } else if (ev.key === "Tab") {
      const items = [...box.querySelectorAll(FOCUSABLE)];
      if (!items.length) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (ev.shiftKey && document.activeElement === first) {
        ev.preventDefault();
        last.focus();
      } else if (!ev.shiftKey && document.activeElement === last) {
        ev.preventDefault();
        first.focus();
      }
    }
  }
  document.addEventListener("keydown", onKey, true);
  document.body.appendChild(overlay);
  const target = initialFocus ? box.querySelector(initialFocus) : null;
  (target || box.querySelector(FOCUSABLE) || box).focus();
  return { close, root: box };
}

export function confirmModal(title, message, confirmLabel) {
  return new Promise((resolve) => {
    let answer = false;
    openModal({
      title,
      body: [h("p", { text: message })],
      actions: [
        { label: T_COMMON.cancel, kind: "ghost" },
        {
          label: confirmLabel || T_COMMON.confirm,
          kind: "danger",
          onClick: () => {
            answer = true;
          },
        },
      ],
      onClose: () => resolve(answer),
      initialFocus: ".btn.ghost",
    });
  });
}

let toastArea = null;
// kind: "info" | "error" | "ok"
export function toast(message, kind = "info", ms = 5000) {
  if (!toastArea) {
    toastArea = h("div", { class: "toasts", role: "status", "aria-live": "polite" });
    document.body.appendChild(toastArea);
  }
  const item = h(
    "div",
    { class: `toast ${kind}` },
    h("span", { text: message }),
    h("button", {
      type: "button",
      class: "toast-close",
      "aria-label": T_COMMON.close,
      text: "×",
      onclick: () => item.remove(),
    }),
  );
  toastArea.appendChild(item);
  if (ms > 0) setTimeout(() => item.remove(), ms);
}
