// Opening a page of the run from the analysis screens. The analyses give URLs
// in their comparison form (no fragment, no tracking parameter, no trailing
// slash); the page detail wants the URL as the run stored it.
import { openDetail } from "./detail.js";

const TRACKING = /^(utm_[a-z]+|gclid|fbclid|msclkid|mc_cid|mc_eid|_ga|yclid|igshid)$/i;

export function comparisonKey(url) {
  let s = String(url || "").trim();
  const hash = s.indexOf("#");
  if (hash >= 0) s = s.slice(0, hash);
  const q = s.indexOf("?");
  if (q >= 0) {
    const kept = s
      .slice(q + 1)
      .split("&")
      .filter((kv) => kv && !TRACKING.test(kv.split("=")[0]));
    s = s.slice(0, q) + (kept.length ? `?${kept.join("&")}` : "");
  }
  return s.replace(/\/+$/, "");
}

function urlIndex(run) {
  if (run.urlIndex) return run.urlIndex;
  const index = new Map();
  for (const p of run.pages || []) {
    const url = p && p.url ? String(p.url) : "";
    if (!url) continue;
    const k = comparisonKey(url);
    if (!index.has(k)) index.set(k, url);
    if (p.final_url) {
      const fk = comparisonKey(p.final_url);
      if (!index.has(fk)) index.set(fk, url);
    }
  }
  run.urlIndex = index;
  return index;
}

// The run's own URL for an analysis URL (the URL itself when unknown).
export function runUrl(run, url) {
  return urlIndex(run).get(comparisonKey(url)) || String(url || "");
}

// Opens the page detail; focus goes back to `back` when it closes.
export function openPage(run, url, back) {
  openDetail(run, runUrl(run, url), () => {
    if (back && typeof back.focus === "function" && back.isConnected) back.focus();
  });
}
