// The native window's script interface, when the dashboard runs inside it.
//
// The window publishes one frozen object, `window.nativeBridge`, holding
// exactly four operations; each returns a promise of its value:
//   export(fmt)      → chosen path, or null when the save dialog was cancelled;
//                      rejects when the export or the write failed
//   pick_folder()    → folder path, or null
//   save_copy(path)  → path of the copy, or null
//   notify(title)    → true when the window was flashed
// The window injects it before the page's scripts run and announces it with a
// "nativebridgeready" event on `window`; a late object is picked up then too.
// In a browser none of this exists and every caller falls back to the
// server's own delivery (downloads, folders).

const OPS = ["export", "pick_folder", "save_copy", "notify"];
const readyListeners = [];

function api() {
  const a = typeof window !== "undefined" ? window.nativeBridge : undefined;
  if (!a || (typeof a !== "object" && typeof a !== "function")) return null;
  return OPS.some((op) => typeof a[op] === "function") ? a : null;
}

if (typeof window !== "undefined") {
  window.addEventListener("nativebridgeready", () => {
    for (const f of readyListeners.slice()) f();
  });
}

// Calls fn whenever the window announces its interface (screens that offer
// native dialogs re-render then).
export function onBridgeReady(fn) {
  readyListeners.push(fn);
  return () => {
    const i = readyListeners.indexOf(fn);
    if (i >= 0) readyListeners.splice(i, 1);
  };
}

// True when the interface offers this operation.
export function bridgeCan(op) {
  const a = api();
  return Boolean(a && typeof a[op] === "function");
}

async function call(op, ...args) {
  const a = api();
  if (!a || typeof a[op] !== "function") throw new Error(`bridge: ${op} unavailable`);
  const value = await a[op](...args);
  return value === undefined ? null : value;
}

// The first path when a dialog hands back a list.
function onePath(value) {
  if (Array.isArray(value)) value = value[0];
  return typeof value === "string" && value !== "" ? value : null;
}

// Export of the active dataset through the native save dialog.
export async function nativeExport(fmt) {
  return onePath(await call("export", fmt));
}

export async function pickFolder() {
  try {
    return onePath(await call("pick_folder"));
  } catch (e) {
    return null;
  }
}

export async function saveCopy(path) {
  return onePath(await call("save_copy", path));
}

export async function notifyWindow(title) {
  try {
    return (await call("notify", title)) === true;
  } catch (e) {
    return false;
  }
}
