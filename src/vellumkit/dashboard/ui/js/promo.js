// The maker's promotional slots: a banner above the screens, a card on the
// home screen, tips while a run loads and a line in the rail's footer. The
// content comes from the server (built-in texts, refreshed from the maker's
// site); links open outside the dashboard and only when they are http(s).
import { getJson } from "./api.js";
import { h, replaceChildren } from "./dom.js";
import { safeHref } from "./format.js";
import { onLangChange } from "./i18n.js";
import { T_PROMO as T } from "./texts_settings.js";

let content = null;
let loading = null;
const DISMISSED_KEY = "vk.promo.dismissed";

function text(v) {
  return v === null || v === undefined ? "" : String(v);
}

function slot(name) {
  const s = content && content[name];
  return s && typeof s === "object" && !Array.isArray(s) ? s : null;
}

export function loadPromo() {
  if (!loading) {
    loading = getJson("/api/promo")
      .then((c) => {
        content = c && typeof c === "object" ? c : {};
        return content;
      })
      .catch(() => {
        content = {};
        loading = null;
        return content;
      });
  }
  return loading;
}

function dismissedId() {
  try {
    return window.localStorage.getItem(DISMISSED_KEY) || "";
  } catch (e) {
    return "";
  }
}

function link(url, label, cls) {
  const href = safeHref(url);
  if (!href || !label) return null;
  return h("a", { class: cls, href, target: "_blank", rel: "noopener noreferrer", text: label });
}

// The banner, placed above the rail and the main area; dismissing it hides
// this content until the maker publishes another one.
export async function mountBanner(app) {
  await loadPromo();
  const b = slot("banner");
  if (!b || !text(b.text)) return;
  const id = `${text(content.id)}|${text(b.text)}`;
  if (b.dismissible !== false && dismissedId() === id) return;
  const el = h(
    "aside",
    { class: "promo-banner", id: "promo-banner", "aria-label": T.promoLabel },
    h("span", { class: "promo-text", text: text(b.text) }),
    link(b.url, text(b.cta), "btn small promo-cta"),
  );
  if (b.dismissible !== false) {
    const close = el.appendChild(
      h("button", {
        type: "button",
        class: "btn icon ghost promo-close",
        "aria-label": T.dismiss,
        title: T.dismiss,
        text: "×",
        onclick: () => {
          try {
            window.localStorage.setItem(DISMISSED_KEY, id);
          } catch (e) {
            // Without storage the banner only goes for this session.
          }
          el.remove();
          app.classList.remove("has-banner");
        },
      }),
    );
    onLangChange(() => {
      el.setAttribute("aria-label", T.promoLabel);
      close.setAttribute("aria-label", T.dismiss);
      close.title = T.dismiss;
    });
  }
  app.prepend(el);
  app.classList.add("has-banner");
}

// The card of the home screen (empty until the content is known).
export function promoCard() {
  const holder = h("div", { class: "promo-card-holder" });
  loadPromo().then(() => {
    const c = slot("card");
    if (!c || !text(c.title)) return;
    replaceChildren(
      holder,
      h(
        "aside",
        { class: "card promo-card", id: "promo-card", "aria-label": T.promoLabel },
        h("h3", { text: text(c.title) }),
        text(c.body) ? h("p", { class: "muted", text: text(c.body) }) : null,
        link(c.url, text(c.cta), "btn primary"),
      ),
    );
  });
  return holder;
}

// One tip shown while something loads; a different one each time.
let tipIndex = -1;
export function loaderTip() {
  const el = h("p", { class: "loader-tip muted small", "aria-live": "polite" });
  loadPromo().then(() => {
    const l = slot("loader");
    const tips = l && Array.isArray(l.tips) ? l.tips.map(text).filter(Boolean) : [];
    if (!tips.length) return;
    tipIndex = (tipIndex + 1 + Math.floor(Math.random() * tips.length)) % tips.length;
    el.id = "loader-tip";
    el.textContent = tips[tipIndex];
  });
  return el;
}

// The line of the rail's footer.
export function promoFooter() {
  const holder = h("div", { class: "promo-footer small" });
  loadPromo().then(() => {
    const f = slot("footer");
    if (!f || !text(f.text)) return;
    const a = link(f.url, text(f.text), "promo-footer-link");
    holder.id = "promo-footer";
    replaceChildren(holder, a || h("span", { class: "muted", text: text(f.text) }));
  });
  return holder;
}
