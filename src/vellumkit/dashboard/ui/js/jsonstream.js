// JSON parsing in time slices. A whole run can weigh tens of megabytes; one
// JSON.parse of it would freeze the page for a long moment. Containers larger
// than SMALL are walked member by member, smaller values go to JSON.parse, and
// the work yields to the browser every SLICE_MS.
const SMALL = 256 * 1024;
const SLICE_MS = 12;

const Q = 34; // "
const BS = 92; // backslash
const OPEN_OBJ = 123;
const CLOSE_OBJ = 125;
const OPEN_ARR = 91;
const CLOSE_ARR = 93;
const COMMA = 44;
const COLON = 58;

let sliceStart = 0;
const channel = typeof MessageChannel === "function" ? new MessageChannel() : null;
const waiting = [];
if (channel) {
  channel.port1.onmessage = () => {
    const fn = waiting.shift();
    if (fn) fn();
  };
}

function yieldNow() {
  return new Promise((resolve) => {
    if (channel) {
      waiting.push(resolve);
      channel.port2.postMessage(0);
    } else {
      setTimeout(resolve, 0);
    }
  });
}

async function maybeYield() {
  if (performance.now() - sliceStart > SLICE_MS) {
    await yieldNow();
    sliceStart = performance.now();
  }
}

// Lets the browser breathe when the current slice has run its time; for other
// sliced work (reading a large reply).
export async function sliceYield() {
  await maybeYield();
}

function isSpace(c) {
  return c === 32 || c === 10 || c === 13 || c === 9;
}

function skipSpace(text, pos) {
  while (pos < text.length && isSpace(text.charCodeAt(pos))) pos += 1;
  return pos;
}

// End (exclusive) of the string starting at pos (an opening quote).
function stringEnd(text, pos) {
  let i = pos + 1;
  for (;;) {
    const q = text.indexOf('"', i);
    if (q < 0) throw new SyntaxError("JSON : chaîne non terminée");
    // Count the backslashes just before the quote.
    let b = q - 1;
    while (b > pos && text.charCodeAt(b) === BS) b -= 1;
    if ((q - 1 - b) % 2 === 0) return q + 1;
    i = q + 1;
  }
}

// End of the value at pos if it ends before pos + limit, else -1.
function boundedEnd(text, pos, limit) {
  const c = text.charCodeAt(pos);
  if (c === Q) return stringEnd(text, pos);
  if (c !== OPEN_OBJ && c !== OPEN_ARR) {
    let i = pos;
    while (i < text.length) {
      const d = text.charCodeAt(i);
      if (d === COMMA || d === CLOSE_OBJ || d === CLOSE_ARR || isSpace(d)) break;
      i += 1;
    }
    return i;
  }
  const stop = Math.min(text.length, pos + limit);
  let depth = 0;
  for (let i = pos; i < stop; i += 1) {
    const d = text.charCodeAt(i);
    if (d === Q) {
      i = stringEnd(text, i) - 1;
    } else if (d === OPEN_OBJ || d === OPEN_ARR) {
      depth += 1;
    } else if (d === CLOSE_OBJ || d === CLOSE_ARR) {
      depth -= 1;
      if (depth === 0) return i + 1;
    }
  }
  return -1;
}

// Parses the value at pos; returns [value, end].
async function parseAt(text, pos) {
  const end = boundedEnd(text, pos, SMALL);
  if (end >= 0) {
    const value = JSON.parse(text.slice(pos, end));
    await maybeYield();
    return [value, end];
  }
  const isObj = text.charCodeAt(pos) === OPEN_OBJ;
  const out = isObj ? {} : [];
  let i = skipSpace(text, pos + 1);
  const close = isObj ? CLOSE_OBJ : CLOSE_ARR;
  if (text.charCodeAt(i) === close) return [out, i + 1];
  for (;;) {
    let key = null;
    if (isObj) {
      const kEnd = stringEnd(text, i);
      key = JSON.parse(text.slice(i, kEnd));
      i = skipSpace(text, kEnd);
      if (text.charCodeAt(i) !== COLON) throw new SyntaxError("JSON : « : » attendu");
      i = skipSpace(text, i + 1);
    }
    const [value, vEnd] = await parseAt(text, i);
    if (isObj) out[key] = value;
    else out.push(value);
    i = skipSpace(text, vEnd);
    const c = text.charCodeAt(i);
    if (c === COMMA) {
      i = skipSpace(text, i + 1);
    } else if (c === close) {
      return [out, i + 1];
    } else {
      throw new SyntaxError("JSON : séparateur attendu");
    }
  }
}

export async function parseJsonSliced(text) {
  sliceStart = performance.now();
  const start = skipSpace(text, 0);
  if (text.length - start <= SMALL) return JSON.parse(text);
  const [value, end] = await parseAt(text, start);
  if (skipSpace(text, end) !== text.length) throw new SyntaxError("JSON : texte après la valeur");
  return value;
}

// Calls fn(item, index) over a large array, yielding to the browser between
// slices of work.
export async function forEachSliced(items, fn) {
  sliceStart = performance.now();
  for (let i = 0; i < items.length; i += 1) {
    fn(items[i], i);
    if ((i & 255) === 255) await maybeYield();
  }
}
