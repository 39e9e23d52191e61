// The settings screen reached from the rail: white-label branding of the
// reports (with a live preview of the header band), the account credentials
// (never shown back) and the update offer with its apply flow.
import { getJson, postJson } from "./api.js";
import { h, replaceChildren, uid } from "./dom.js";
import { onLangChange } from "./i18n.js";
import { confirmModal } from "./modal.js";
import { errorText } from "./newcrawl.js";
import { safeHref } from "./format.js";
import { state } from "./state.js";
import { T_SETTINGS as T } from "./texts_settings.js";

const COLOR = /^#[0-9a-fA-F]{3}([0-9a-fA-F]{3})?$/;
const DEFAULTS = {
  enabled: true,
  color1: "#2b6fe6",
  color2: "#7c3aed",
  accent: "#6d5ef5",
  logo: "",
  company: "",
  hide_ads: false,
  header_style: "gradient",
  report_footer: null,
};
const LOGO_MAX = 1024 * 1024;
const LOGO_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp", "image/svg+xml"];
const SVG_NS = "http://www.w3.org/2000/svg";

// The rail's entry to this screen.
export function settingsEntry(open) {
  const label = h("span", { text: T.rail });
  const badge = h("span", { class: "badge st-running", hidden: true, text: "1" });
  const button = h(
    "button",
    { type: "button", class: "btn ghost wide rail-settings", id: "open-settings", title: T.railHint, onclick: open },
    label,
    badge,
  );
  onLangChange(() => {
    label.textContent = T.rail;
    button.title = T.railHint;
  });
  // A newer version is announced on the entry.
  getJson("/api/update")
    .then((offer) => {
      if (offer && offer.newer) {
        badge.hidden = false;
        badge.setAttribute("aria-label", T.newer(offer.latest || ""));
      }
    })
    .catch(() => {});
  return button;
}

function hexagons(color, width) {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 40 40");
  svg.setAttribute("width", "34");
  svg.setAttribute("height", "34");
  svg.setAttribute("aria-hidden", "true");
  for (const r of [17, 8]) {
    const pts = [];
    for (const a of [-90, -30, 30, 90, 150, 210]) {
      const rad = (a * Math.PI) / 180;
      pts.push(`${(20 + r * Math.cos(rad)).toFixed(2)},${(20 + r * Math.sin(rad)).toFixed(2)}`);
    }
    const poly = document.createElementNS(SVG_NS, "polygon");
    poly.setAttribute("points", pts.join(" "));
    poly.setAttribute("fill", "none");
    poly.setAttribute("stroke", color);
    poly.setAttribute("stroke-width", String(width));
    poly.setAttribute("stroke-linejoin", "round");
    svg.appendChild(poly);
  }
  return svg;
}

// The colour picker only takes #rrggbb: #abc becomes #aabbcc.
function pickerValue(v, fallback) {
  if (/^#[0-9a-fA-F]{6}$/.test(v)) return v.toLowerCase();
  if (/^#[0-9a-fA-F]{3}$/.test(v)) return `#${[...v.slice(1)].map((c) => c + c).join("")}`.toLowerCase();
  return fallback;
}

function validColor(v, fallback) {
  return COLOR.test(v) ? v : fallback;
}

// The header band of the reports as the branding draws it (see the PDF frame).
export function headerPreview(b) {
  const white = b.header_style === "white";
  const c1 = validColor(b.color1, DEFAULTS.color1);
  const c2 = validColor(b.color2, DEFAULTS.color2);
  const accent = validColor(b.accent, DEFAULTS.accent);
  const company = b.company || "SEO Quandrelix";
  const band = h("div", { class: `brand-band ${white ? "white" : "gradient"}`, id: "brand-preview-band" });
  if (white) {
    band.style.setProperty("border-bottom-color", accent);
  } else {
    band.style.setProperty("background-image", `linear-gradient(to top right, ${c1}, ${c2})`);
  }
  const mark = h("div", { class: "band-mark" });
  if (b.logo) {
    // The logo alone; on the gradient it sits on a white plaque.
    const img = h("img", { src: b.logo, alt: company, class: "band-logo", id: "brand-preview-logo" });
    mark.appendChild(white ? img : h("span", { class: "plaque" }, img));
  } else {
    const name = h("span", { class: "band-company", id: "brand-preview-company", text: company });
    if (white) name.style.setProperty("color", accent);
    mark.append(hexagons(white ? accent : "#ffffff", white ? 2.4 : 2.2), name);
  }
  const meta = h(
    "div",
    { class: "band-meta" },
    h("span", { text: T.previewAudit }),
    h("span", { text: T.previewMeta }),
    b.hide_ads ? null : h("span", { text: "seo-quandrelix.fr" }),
  );
  band.append(mark, meta);
  let footer = "";
  if (b.report_footer === null || b.report_footer === undefined) footer = T.previewFooterDefault(company);
  else footer = String(b.report_footer).split("{nom}").join(company).trim();
  const foot = h("div", { class: "band-footer", id: "brand-preview-footer" }, h("span", { text: footer }), h("span", { text: "page 1" }));
  return h("div", { class: "brand-preview" }, band, foot);
}

function field(label, control, hint) {
  if (!control.id) control.id = uid("set");
  const hintId = hint ? `${control.id}-hint` : null;
  if (hintId) control.setAttribute("aria-describedby", hintId);
  return h(
    "div",
    { class: "field" },
    h("label", { for: control.id, text: label }),
    control,
    hint ? h("span", { class: "hint", id: hintId, text: hint }) : null,
  );
}

function check(id, label, checked) {
  const input = h("input", { type: "checkbox", id, name: id, checked });
  return { input, el: h("label", { class: "check", for: id }, input, h("span", { text: label })) };
}

function brandingSection() {
  const status = h("div", { class: "status-area", "aria-live": "polite" });
  const section = h("section", { class: "card settings-card", "aria-labelledby": "brand-title" });
  let b = { ...DEFAULTS };
  let keep = () => {};

  function render() {
    keep();
    const enabled = check("brand-enabled", T.enabled, b.enabled !== false);
    const company = h("input", { type: "text", id: "brand-company", name: "company", value: b.company || "", autocomplete: "organization" });
    const colors = ["color1", "color2", "accent"].map((key) => {
      const text = h("input", {
        type: "text",
        id: `brand-${key}`,
        name: key,
        value: b[key] || DEFAULTS[key],
        spellcheck: "false",
        autocomplete: "off",
        pattern: COLOR.source,
        class: "color-text",
      });
      const picker = h("input", {
        type: "color",
        id: `brand-${key}-picker`,
        "aria-label": `${T[key]} — ${T.colorHint}`,
        value: pickerValue(text.value, DEFAULTS[key]),
      });
      picker.addEventListener("input", () => {
        text.value = picker.value;
        update();
      });
      text.addEventListener("input", () => {
        if (COLOR.test(text.value)) picker.value = pickerValue(text.value, picker.value);
        text.setAttribute("aria-invalid", COLOR.test(text.value) ? "false" : "true");
        update();
      });
      const wrap = h("div", { class: "inline-row" }, picker, text);
      const f = h(
        "div",
        { class: "field" },
        h("label", { for: text.id, text: T[key] }),
        wrap,
        h("span", { class: "hint", id: `${text.id}-hint`, text: T.colorHint }),
      );
      text.setAttribute("aria-describedby", `${text.id}-hint`);
      return { key, text, el: f };
    });
    const logoInput = h("input", { type: "file", id: "brand-logo", name: "logo", accept: LOGO_TYPES.join(",") });
    const logoRemove = h("button", { type: "button", class: "btn small", id: "brand-logo-remove", text: T.logoRemove, hidden: !b.logo });
    logoInput.addEventListener("change", () => {
      const file = logoInput.files && logoInput.files[0];
      if (!file) return;
      if (!LOGO_TYPES.includes(file.type)) {
        replaceChildren(status, h("p", { class: "form-error", role: "alert", text: T.logoBadType }));
        logoInput.value = "";
        return;
      }
      if (file.size > LOGO_MAX) {
        replaceChildren(status, h("p", { class: "form-error", role: "alert", text: T.logoTooBig }));
        logoInput.value = "";
        return;
      }
      const reader = new FileReader();
      reader.onload = () => {
        b.logo = String(reader.result || "");
        logoRemove.hidden = !b.logo;
        replaceChildren(status);
        update();
      };
      reader.readAsDataURL(file);
    });
    logoRemove.addEventListener("click", () => {
      b.logo = "";
      logoInput.value = "";
      logoRemove.hidden = true;
      update();
      logoInput.focus();
    });
    const style = h(
      "select",
      { id: "brand-style", name: "header_style" },
      Object.entries(T.headerStyles).map(([v, label]) => h("option", { value: v, text: label })),
    );
    style.value = b.header_style === "white" ? "white" : "gradient";
    const footerMode = h(
      "select",
      { id: "brand-footer-mode", name: "footer_mode" },
      Object.entries(T.footerModes).map(([v, label]) => h("option", { value: v, text: label })),
    );
    footerMode.value = b.report_footer === null || b.report_footer === undefined ? "default" : b.report_footer === "" ? "none" : "custom";
    const footerText = h("input", { type: "text", id: "brand-footer", name: "report_footer", value: b.report_footer || "" });
    const footerField = field(T.footerText, footerText, T.footerHint);
    const hideAds = check("brand-hide-ads", T.hideAds, Boolean(b.hide_ads));
    const preview = h("div", { class: "preview-area", "aria-label": T.preview, role: "img" });

    function current() {
      const mode = footerMode.value;
      const out = {
        enabled: enabled.input.checked,
        company: company.value.trim(),
        logo: b.logo || "",
        header_style: style.value,
        hide_ads: hideAds.input.checked,
        report_footer: mode === "default" ? null : mode === "none" ? "" : footerText.value,
      };
      for (const c of colors) out[c.key] = c.text.value.trim();
      return out;
    }
    keep = () => {
      b = { ...b, ...current() };
    };
    function update() {
      footerField.hidden = footerMode.value !== "custom";
      replaceChildren(preview, headerPreview(current()));
    }
    for (const el of [company, style, footerMode, footerText]) el.addEventListener("input", update);
    for (const el of [enabled.input, hideAds.input, style, footerMode]) el.addEventListener("change", update);

    const save = h("button", { type: "submit", class: "btn primary", id: "brand-save", text: T.save });
    const form = h(
      "form",
      { class: "settings-form", "aria-labelledby": "brand-title", novalidate: true },
      enabled.el,
      h("div", { class: "grid2" }, field(T.company, company, T.companyHint), field(T.headerStyle, style)),
      h("div", { class: "grid3" }, colors.map((c) => c.el)),
      h(
        "div",
        { class: "field" },
        h("label", { for: "brand-logo", text: T.logo }),
        h("div", { class: "inline-row" }, logoInput, logoRemove),
        h("span", { class: "hint", text: T.logoHint }),
      ),
      h("div", { class: "grid2" }, field(T.footerMode, footerMode), footerField),
      hideAds.el,
      h("h4", { text: T.preview }),
      preview,
      h("div", { class: "form-actions" }, save),
    );
    form.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      const record = current();
      const bad = colors.find((c) => !COLOR.test(record[c.key]));
      if (bad) {
        replaceChildren(status, h("p", { class: "form-error", role: "alert", text: T.colorInvalid }));
        bad.text.focus();
        return;
      }
      save.disabled = true;
      try {
        const reply = await postJson("/api/branding", record);
        const saved = (reply && reply.branding && reply.branding.saved) || record;
        b = { ...DEFAULTS, ...saved };
        logoRemove.hidden = !b.logo;
        replaceChildren(status, h("p", { class: "result ok", role: "status", text: T.saved }));
      } catch (e) {
        replaceChildren(status, h("p", { class: "form-error", role: "alert", text: errorText(e) }));
      } finally {
        save.disabled = false;
      }
    });
    replaceChildren(
      section,
      h("h3", { id: "brand-title", text: T.brandingTitle }),
      h("p", { class: "muted small", text: T.brandingIntro }),
      form,
      status,
    );
    update();
  }

  // The form is shown with the defaults at once and drawn again with the
  // saved branding; aria-busy tells assistive technology (and tests) when.
  section.setAttribute("aria-busy", "true");
  const loaded = () => section.setAttribute("aria-busy", "false");
  getJson("/api/branding")
    .then((reply) => {
      keep = () => {};
      b = { ...DEFAULTS, ...((reply && reply.saved) || reply || {}) };
      render();
      loaded();
    })
    .catch(() => {
      render();
      loaded();
    });
  render();
  return { el: section, render };
}

function accountSection() {
  const section = h("section", { class: "card settings-card", "aria-labelledby": "account-title" });
  const status = h("div", { class: "status-area", "aria-live": "polite" });
  let view = null;

  function render() {
    // Both fields start empty: the stored values are never sent to the page.
    const key = h("input", { type: "password", id: "account-key", name: "key", autocomplete: "new-password", spellcheck: "false" });
    const device = h("input", { type: "text", id: "account-device", name: "device_id", autocomplete: "off", spellcheck: "false" });
    const mark = (set) => (view ? (set ? T.isSet : T.notSet) : "…");
    const save = h("button", { type: "submit", class: "btn primary", id: "account-save", text: T.saveAccount });
    const summary = h("p", {
      class: view && view.configured ? "result ok" : "muted",
      id: "account-summary",
      text: view ? (view.configured ? T.configured : T.notConfigured) : "",
    });
    const form = h(
      "form",
      { class: "settings-form", "aria-labelledby": "account-title", autocomplete: "off" },
      h(
        "div",
        { class: "grid2" },
        field(`${T.key} (${mark(view && view.key_set)})`, key, T.keepHint),
        field(`${T.deviceId} (${mark(view && view.device_id_set)})`, device, T.keepHint),
      ),
      summary,
      h("div", { class: "form-actions" }, save),
    );
    form.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      const body = {};
      if (key.value.trim()) body.key = key.value;
      if (device.value.trim()) body.device_id = device.value;
      if (!Object.keys(body).length) {
        replaceChildren(status, h("p", { class: "form-error", role: "alert", text: T.nothingToSave }));
        return;
      }
      save.disabled = true;
      try {
        view = await postJson("/api/account", body);
        render();
        replaceChildren(status, h("p", { class: "result ok", role: "status", text: T.accountSaved }));
      } catch (e) {
        replaceChildren(status, h("p", { class: "form-error", role: "alert", text: errorText(e) }));
        save.disabled = false;
      }
    });
    replaceChildren(
      section,
      h("h3", { id: "account-title", text: T.accountTitle }),
      h("p", { class: "muted small", text: T.accountIntro }),
      form,
      status,
    );
  }
  getJson("/api/account")
    .then((v) => {
      view = v;
      render();
    })
    .catch(() => render());
  render();
  return { el: section, render };
}

function updateSection() {
  const section = h("section", { class: "card settings-card", "aria-labelledby": "update-title" });
  const status = h("div", { class: "status-area", "aria-live": "polite" });
  let offer = null;

  async function apply(button) {
    const files = Boolean(offer.fichiers && offer.fichiers.possible && offer.fichiers.plus_recente);
    const ok = await confirmModal(T.confirmTitle, files ? T.confirmFiles : T.confirmInstaller, T.apply);
    if (!ok) return;
    button.disabled = true;
    replaceChildren(status, h("p", { class: "result busy", role: "status", text: T.applying }));
    try {
      const reply = await postJson("/api/apply-update");
      if (reply.ok && reply.quitter) {
        replaceChildren(status, h("p", { class: "result ok", role: "status", text: T.quitting(reply.version || "") }));
        try {
          await postJson("/api/quit");
        } catch (e) {
          // The process is ending; the connection may close first.
        }
        return;
      }
      if (reply.ok) {
        replaceChildren(status, h("p", { class: "result ok", role: "status", text: T.installerStarted(reply.path || "") }));
        return;
      }
      const page = safeHref(reply.page);
      replaceChildren(
        status,
        h(
          "div",
          { class: "form-error", role: "alert" },
          h("span", { text: T.refused }),
          page ? h("a", { href: page, target: "_blank", rel: "noopener noreferrer", text: ` ${T.downloadPage}` }) : null,
        ),
      );
    } catch (e) {
      replaceChildren(status, h("p", { class: "form-error", role: "alert", text: errorText(e) }));
    } finally {
      button.disabled = false;
    }
  }

  function render() {
    const rows = [];
    if (offer) {
      const latest = offer.latest === null || offer.latest === undefined ? T.unknown : offer.latest || "—";
      rows.push(
        h(
          "dl",
          { class: "kv" },
          h("dt", { text: T.current }),
          h("dd", { id: "update-current", text: offer.current || "" }),
          h("dt", { text: T.latest }),
          h("dd", { id: "update-latest", text: latest }),
        ),
      );
      if (offer.newer) {
        rows.push(h("p", { class: "update-news", id: "update-newer", role: "status", text: T.newer(offer.latest || "") }));
        if (offer.mandatory) rows.push(h("p", { class: "badge st-error", text: T.mandatory }));
        if (offer.notes) rows.push(h("h4", { text: T.notes }), h("p", { class: "notes", text: String(offer.notes) }));
        const button = h("button", { type: "button", class: "btn primary", id: "update-apply", text: T.apply });
        button.addEventListener("click", () => apply(button));
        rows.push(h("div", { class: "form-actions" }, button));
      } else if (offer.latest !== null && offer.latest !== undefined) {
        rows.push(h("p", { class: "result ok", text: T.upToDate }));
      }
    } else {
      rows.push(h("p", { class: "muted", text: "…" }));
    }
    replaceChildren(section, h("h3", { id: "update-title", text: T.updateTitle }), rows, status);
  }
  getJson("/api/update")
    .then((o) => {
      offer = o || {};
      render();
    })
    .catch((e) => {
      offer = null;
      render();
      replaceChildren(status, h("p", { class: "form-error", role: "alert", text: errorText(e) }));
    });
  render();
  return { el: section, render };
}

// The settings screen in the main area.
export function renderSettings(container) {
  const parts = [brandingSection(), accountSection(), updateSection()];
  const title = h("h2", { text: T.title });
  replaceChildren(container, h("div", { class: "settings" }, title, parts.map((p) => p.el)));
  const off = onLangChange(() => {
    if (!container.contains(title)) {
      off();
      return;
    }
    title.textContent = T.title;
    for (const p of parts) p.render();
  });
}
