// Screen language. Each text table is written in French (the source language)
// and English; `texts(fr, en)` gives a table whose entries follow the current
// language, nested tables included. A key the English table lacks falls back
// to French, so a missing translation never shows "undefined".

let current = "fr";
const listeners = [];

export function currentLang() {
  return current;
}

// Switches the language; listeners re-render what they show.
export function setLang(lang) {
  const next = lang === "en" ? "en" : "fr";
  if (next === current) return;
  current = next;
  if (typeof document !== "undefined") document.documentElement.lang = next;
  for (const f of listeners.slice()) f(next);
}

export function onLangChange(f) {
  listeners.push(f);
  return () => {
    const i = listeners.indexOf(f);
    if (i >= 0) listeners.splice(i, 1);
  };
}

function isTable(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

export function texts(fr, en) {
  const nested = new Map();
  return new Proxy(fr, {
    get(target, key) {
      const frValue = target[key];
      const enValue = en && Object.prototype.hasOwnProperty.call(en, key) ? en[key] : undefined;
      if (isTable(frValue)) {
        let sub = nested.get(key);
        if (!sub) {
          sub = texts(frValue, isTable(enValue) ? enValue : undefined);
          nested.set(key, sub);
        }
        return sub;
      }
      return current === "en" && enValue !== undefined ? enValue : frValue;
    },
  });
}
