// The server's event stream, reconnected by hand after a network blip: a
// browser gives up on its own when the server is away at reconnection time.
const listeners = new Map();
const stateListeners = [];
let source = null;
let retryMs = 1000;
let connected = false;
let wasConnected = false;

const EVENTS = [
  "page",
  "sitemap",
  "siteinfo",
  "throttle",
  "trap",
  "phase",
  "error_msg",
  "done",
  "resumed",
  "loadprogress",
  "linkprogress",
];

export function onEvent(name, fn) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(fn);
}

// fn(connected, reconnected): called on every change of the connection.
export function onStreamState(fn) {
  stateListeners.push(fn);
}

function setConnected(value) {
  if (connected === value) return;
  connected = value;
  const reconnected = value && wasConnected;
  if (value) wasConnected = true;
  for (const fn of stateListeners) fn(value, reconnected);
}

function dispatch(name, ev) {
  let data;
  try {
    data = JSON.parse(ev.data);
  } catch (e) {
    return;
  }
  for (const fn of listeners.get(name) || []) {
    try {
      fn(data);
    } catch (e) {
      console.error(e);
    }
  }
}

export function connectStream() {
  if (source) source.close();
  source = new EventSource("/api/stream");
  source.onopen = () => {
    retryMs = 1000;
    setConnected(true);
  };
  source.onerror = () => {
    setConnected(false);
    if (source.readyState === EventSource.CLOSED) {
      source.close();
      source = null;
      setTimeout(connectStream, retryMs);
      retryMs = Math.min(retryMs * 2, 10000);
    }
  };
  for (const name of EVENTS) source.addEventListener(name, (ev) => dispatch(name, ev));
}

export function isConnected() {
  return connected;
}
