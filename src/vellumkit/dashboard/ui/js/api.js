// Calls to the application's JSON API. Refusals come back as ApiError with the
// server's own text (400 replies carry the message as plain text).
import { parseJsonSliced, sliceYield } from "./jsonstream.js";

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function query(params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params || {})) {
    if (v !== undefined && v !== null && v !== "") q.set(k, String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : "";
}

async function send(path, init) {
  let res;
  try {
    res = await fetch(path, { cache: "no-store", ...init });
  } catch (e) {
    throw new ApiError(0, "network");
  }
  if (!res.ok) {
    let text = "";
    try {
      text = (await res.text()).trim();
    } catch (e) {
      text = "";
    }
    throw new ApiError(res.status, text);
  }
  return res;
}

export async function getJson(path, params) {
  const res = await send(path + query(params), { method: "GET" });
  return res.json();
}

// Large replies (a whole run) are parsed in slices so the page stays responsive.
export async function getLargeJson(path, params) {
  const res = await send(path + query(params), { method: "GET" });
  return parseJsonSliced(await readText(res));
}

// The body as text, decoded block by block as it arrives rather than in one
// long task at the end, yielding between blocks.
async function readText(res) {
  if (!res.body || typeof res.body.getReader !== "function" || typeof TextDecoder !== "function") {
    return res.text();
  }
  const reader = res.body.getReader();
  const decoder = new TextDecoder("utf-8");
  const parts = [];
  let group = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    group.push(decoder.decode(value, { stream: true }));
    // Blocks are joined a few megabytes at a time, between yields, rather
    // than all of them in one go at the end.
    if (group.length >= 64) {
      parts.push(group.join(""));
      group = [];
    }
    // Chunks already received resolve at once, without giving the browser a
    // turn: yield when the slice has run its time.
    await sliceYield();
  }
  group.push(decoder.decode());
  parts.push(group.join(""));
  await sliceYield();
  return parts.join("");
}

export async function postJson(path, body, params) {
  const res = await send(path + query(params), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? "" : JSON.stringify(body),
  });
  const text = await res.text();
  return text ? JSON.parse(text) : {};
}
