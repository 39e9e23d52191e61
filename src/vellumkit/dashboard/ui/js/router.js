// Addresses of the views in the URL hash, so that a reload or a bookmark comes
// back to the same screen: "#/" (home), "#/new", "#/crawl/<crawl id>",
// "#/run/<project>/<run id>/<tab>", and "#/<key>/…" for any screen that
// registers its key. Each part is percent-encoded.
const routes = new Map();
let fallback = null;
let started = false;

// show(parts) is called with the decoded parts after the key.
export function registerRoute(key, show) {
  routes.set(key, show);
}

export function parseHash(hash) {
  const raw = String(hash || "").replace(/^#\/?/, "");
  if (!raw) return [];
  return raw.split("/").map((p) => {
    try {
      return decodeURIComponent(p);
    } catch (e) {
      return p;
    }
  });
}

export function hashOf(parts) {
  return `#/${parts.map((p) => encodeURIComponent(String(p))).join("/")}`;
}

export function currentRoute() {
  return parseHash(location.hash);
}

function dispatch() {
  const parts = currentRoute();
  const show = parts.length ? routes.get(parts[0]) : null;
  if (show) show(parts.slice(1));
  else if (fallback) fallback(parts);
}

// Goes to a view. With replace, the address changes without a new history
// entry and without showing the view again (the caller already shows it).
export function navigate(parts, { replace = false } = {}) {
  const target = hashOf(parts);
  if (location.hash === target) {
    if (!replace) dispatch();
    return;
  }
  if (replace) {
    history.replaceState(null, "", target);
    return;
  }
  location.hash = target;
}

// Shows the view of the current address now and on every change of it.
export function startRouter(onUnknown) {
  fallback = onUnknown;
  if (!started) {
    started = true;
    window.addEventListener("hashchange", dispatch);
  }
  dispatch();
}

// Shows the current address again (after a change of language).
export function redispatch() {
  dispatch();
}
