// The new-crawl form: every field of the start request, defaults read from and
// saved to the settings.
import { ApiError, getJson, postJson } from "./api.js";
import { h, replaceChildren, uid } from "./dom.js";
import { toast } from "./modal.js";
import { state, publish } from "./state.js";
import { T_COMMON, T_NEW_CRAWL as T } from "./texts.js";

// User-agent presets: key stored in the settings (`ua_select`) → text sent.
const UA_TEXT = {
  "": "",
  googlebot:
    "Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile Safari/537.36 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
  googlebot_desktop:
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
  bingbot: "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
  chrome_mobile:
    "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile Safari/537.36",
};

function field(label, input, hint) {
  const id = input.id || uid("f");
  input.id = id;
  const hintId = hint ? `${id}-hint` : null;
  if (hintId) input.setAttribute("aria-describedby", hintId);
  return h(
    "div",
    { class: "field" },
    h("label", { for: id, text: label }),
    input,
    hint ? h("div", { class: "hint", id: hintId, text: hint }) : null,
  );
}

function check(label, name, checked) {
  return h(
    "label",
    { class: "check" },
    h("input", { type: "checkbox", name, checked }),
    h("span", { text: label }),
  );
}

function lines(text) {
  return String(text || "")
    .split("\n")
    .map((s) => s.trim())
    .filter(Boolean);
}

function listText(value) {
  return Array.isArray(value) ? value.join("\n") : "";
}

function ruleRow(rule, onRemove) {
  const typeSel = h(
    "select",
    { name: "rule_type", "aria-label": T.ruleType },
    Object.entries(T.ruleTypes).map(([v, label]) => h("option", { value: v, text: label })),
  );
  typeSel.value = rule.type || "css";
  const row = h(
    "div",
    { class: "rule-row" },
    h("input", { name: "rule_name", "aria-label": T.ruleName, placeholder: T.ruleName, value: rule.name || "" }),
    h("input", {
      name: "rule_selector",
      "aria-label": T.ruleSelector,
      placeholder: T.ruleSelector,
      value: rule.selector || "",
    }),
    typeSel,
    h("input", {
      name: "rule_attr",
      "aria-label": T.ruleAttr,
      placeholder: T.ruleAttrHint,
      value: rule.attr || "",
    }),
    h("button", {
      type: "button",
      class: "btn icon ghost",
      "aria-label": T.removeRule,
      title: T.removeRule,
      text: "×",
      onclick: () => onRemove(row),
    }),
  );
  return row;
}

// A number field's value: the number when it reads as one, else the raw text
// (the server then says what is wrong), or undefined when empty.
function numberValue(input) {
  const raw = input.value.trim().replace(",", ".");
  if (raw === "") return undefined;
  const n = Number(raw);
  return Number.isFinite(n) ? n : raw;
}

export function renderNewCrawl(container) {
  const cfg = state.config || {};
  const f = {};
  f.url = h("input", { name: "url", type: "text", inputmode: "url", autocomplete: "url", required: true, spellcheck: "false" });
  f.rate = h("input", { name: "rate", type: "text", inputmode: "decimal", value: cfg.rate ?? 2 });
  f.workers = h("input", { name: "workers", type: "number", min: 1, max: 16, step: 1, value: cfg.workers ?? 5 });
  f.maxPages = h("input", { name: "max_pages", type: "number", min: 0, step: 1, value: cfg.max_pages ?? 0 });
  f.maxDepth = h("input", { name: "max_depth", type: "number", min: -1, step: 1, value: cfg.max_depth ?? -1 });
  f.uaSelect = h(
    "select",
    { name: "ua_select" },
    Object.entries(T.uaPresets).map(([v, label]) => h("option", { value: v, text: label })),
  );
  f.uaSelect.value = Object.hasOwn(T.uaPresets, cfg.ua_select || "") ? cfg.ua_select || "" : "";
  f.uaCustom = h("input", { name: "ua_custom", type: "text", value: cfg.ua_custom || "", spellcheck: "false" });
  const uaCustomField = field(T.uaCustom, f.uaCustom);
  const syncUa = () => {
    uaCustomField.hidden = f.uaSelect.value !== "custom";
  };
  f.uaSelect.addEventListener("change", syncUa);
  syncUa();
  f.include = h("textarea", { name: "include", rows: 3, spellcheck: "false", value: listText(cfg.include) });
  f.exclude = h("textarea", { name: "exclude", rows: 3, spellcheck: "false", value: listText(cfg.exclude) });

  const rules = h("div", { class: "rules" });
  const addRule = (rule) => rules.appendChild(ruleRow(rule, (row) => row.remove()));
  const errorBox = h("div", { class: "form-error", role: "alert", hidden: true });
  const submit = h("button", { type: "submit", class: "btn primary", text: T.start });

  const form = h(
    "form",
    { class: "card form", novalidate: true, "aria-labelledby": "new-crawl-title" },
    h("h2", { id: "new-crawl-title", text: T.title }),
    h("p", { class: "muted", text: T.intro }),
    field(T.url, f.url, T.urlHint),
    h(
      "div",
      { class: "grid4" },
      field(T.rate, f.rate, T.rateHint),
      field(T.workers, f.workers),
      field(T.maxPages, f.maxPages, T.maxPagesHint),
      field(T.maxDepth, f.maxDepth, T.maxDepthHint),
    ),
    h(
      "fieldset",
      {},
      h("legend", { text: T.options }),
      check(T.seedSitemap, "seed_sitemap", true),
      check(T.render, "render", Boolean(cfg.render)),
      check(T.imageWeights, "image_weights", Boolean(cfg.image_weights)),
      check(T.checkExternal, "check_external", Boolean(cfg.check_external)),
    ),
    h(
      "details",
      { class: "advanced" },
      h("summary", { text: T.advanced }),
      h("div", { class: "grid2" }, field(T.ua, f.uaSelect), uaCustomField),
      h("h3", { text: T.filters }),
      h("div", { class: "grid2" }, field(T.include, f.include, T.patternsHint), field(T.exclude, f.exclude, T.patternsHint)),
      h("h3", { text: T.rules }),
      h("p", { class: "muted", text: T.rulesHint }),
      rules,
      h("button", { type: "button", class: "btn ghost", text: T.addRule, onclick: () => addRule({}) }),
    ),
    errorBox,
    h("div", { class: "form-actions" }, submit),
  );

  const checked = (name) => form.querySelector(`input[name="${name}"]`).checked;

  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    errorBox.hidden = true;
    const uaKey = f.uaSelect.value;
    const userAgent = uaKey === "custom" ? f.uaCustom.value.trim() : UA_TEXT[uaKey] || "";
    const extractRules = [...rules.querySelectorAll(".rule-row")]
      .map((row) => ({
        name: row.querySelector('[name="rule_name"]').value.trim(),
        selector: row.querySelector('[name="rule_selector"]').value.trim(),
        type: row.querySelector('[name="rule_type"]').value,
        attr: row.querySelector('[name="rule_attr"]').value.trim() || "text",
      }))
      .filter((r) => r.name && r.selector);
    const body = {
      url: f.url.value.trim(),
      rate: numberValue(f.rate),
      workers: numberValue(f.workers),
      render: checked("render"),
      seed_sitemap: checked("seed_sitemap"),
      user_agent: userAgent,
      image_weights: checked("image_weights"),
      max_pages: numberValue(f.maxPages),
      max_depth: numberValue(f.maxDepth),
      include: lines(f.include.value),
      exclude: lines(f.exclude.value),
      check_external: checked("check_external"),
      extract_rules: extractRules,
    };
    submit.disabled = true;
    submit.textContent = T.starting;
    try {
      const reply = await postJson("/api/start", body);
      saveDefaults(body, uaKey);
      toast(T.started(body.url), "ok");
      publish("crawl-started", reply.crawl_id);
    } catch (e) {
      errorBox.textContent = errorText(e);
      errorBox.hidden = false;
    } finally {
      submit.disabled = false;
      submit.textContent = T.start;
    }
  });

  replaceChildren(container, form);
  f.url.focus();
}

export function errorText(e) {
  if (e instanceof ApiError) {
    if (e.status === 404) return T_COMMON.unavailable;
    if (e.status === 0) return T_COMMON.networkError;
    return e.message || `${T_COMMON.serverError} (${e.status})`;
  }
  return String(e && e.message ? e.message : e);
}

async function saveDefaults(body, uaKey) {
  const changes = {
    rate: body.rate,
    workers: body.workers,
    render: body.render,
    image_weights: body.image_weights,
    check_external: body.check_external,
    ua_select: uaKey,
    ua_custom: uaKey === "custom" ? body.user_agent : state.config?.ua_custom || "",
    max_pages: body.max_pages ?? 0,
    max_depth: body.max_depth ?? -1,
    include: body.include,
    exclude: body.exclude,
  };
  try {
    const reply = await postJson("/api/config", changes);
    if (reply && reply.config) state.config = reply.config;
  } catch (e) {
    // The crawl runs; only the remembered defaults are lost.
  }
}

export async function loadConfig() {
  try {
    state.config = await getJson("/api/config");
  } catch (e) {
    state.config = {};
  }
}
