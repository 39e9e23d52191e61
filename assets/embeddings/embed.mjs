// Embedding helper of SEO Quandrelix: a long-lived process that turns page
// texts into unit-length sentence vectors with the local multilingual model.
//
//   node embed.mjs <folder holding node_modules> <model.onnx> <tokenizer.json> <threads>
//
// It loads the model and the tokenizer, then writes one line:
//   {"ready":true}  or  {"error":"..."} (and exits).
// Then, for every line {"texts":[...]} read on standard input, it answers one
// line {"vectors":[[...], ...]} (one per text, in order) or {"error":"..."}.
// It ends when its standard input ends or when the application that started
// it is gone.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";

const MAX_TOKENS = 256;
const PREFIX = "passage: ";
const MAX_CHARS = 2000;

const [modulesDir, modelPath, tokenizerPath, threadsArg] = process.argv.slice(2);

function send(record, then) {
  process.stdout.write(JSON.stringify(record) + "\n", then);
}

// The first `n` characters (code points) of `text`.
function firstChars(text, n) {
  let count = 0;
  let at = 0;
  for (const ch of text) {
    if (count === n) return text.slice(0, at);
    at += ch.length;
    count += 1;
  }
  return text;
}

function sameAt(full, plain, at) {
  for (let i = 0; i < plain.length; i += 1) {
    if (full[at + i] !== plain[i]) return false;
  }
  return true;
}

// Token ids of `text` cut to MAX_TOKENS the way the model's tokenizer does:
// the text's own tokens are cut so that the special tokens around them
// (start and end of sequence) still fit.
function tokenIds(tokenizer, text) {
  const full = tokenizer.encode(text).ids;
  if (full.length <= MAX_TOKENS) return full;
  const plain = tokenizer.encode(text, { add_special_tokens: false }).ids;
  const extra = full.length - plain.length;
  let head = 0;
  while (head < extra && !sameAt(full, plain, head)) head += 1;
  const tail = extra - head;
  return [
    ...full.slice(0, head),
    ...plain.slice(0, Math.max(0, MAX_TOKENS - extra)),
    ...full.slice(full.length - tail),
  ];
}

function load() {
  const require = createRequire(path.join(path.resolve(modulesDir), "node_modules", "_"));
  const ort = require("onnxruntime-node");
  const { Tokenizer } = require("@huggingface/tokenizers");
  const tokenizer = new Tokenizer(JSON.parse(readFileSync(tokenizerPath, "utf8")), {});
  const threads = Math.max(1, Number.parseInt(threadsArg, 10) || 1);
  return ort.InferenceSession.create(modelPath, {
    executionProviders: ["cpu"],
    graphOptimizationLevel: "all",
    intraOpNumThreads: threads,
  }).then((session) => ({ ort, tokenizer, session }));
}

// Mean of each text's token vectors weighted by its attention mask, divided
// by its Euclidean norm.
function pool(hidden, mask, batch, length, dim) {
  const vectors = [];
  for (let b = 0; b < batch; b += 1) {
    const sum = new Float64Array(dim);
    let weight = 0;
    for (let t = 0; t < length; t += 1) {
      const m = mask[b * length + t];
      if (m === 0) continue;
      weight += m;
      const base = (b * length + t) * dim;
      for (let d = 0; d < dim; d += 1) sum[d] += hidden[base + d] * m;
    }
    weight = Math.max(weight, 1e-9);
    let norm = 0;
    for (let d = 0; d < dim; d += 1) {
      sum[d] /= weight;
      norm += sum[d] * sum[d];
    }
    norm = Math.max(Math.sqrt(norm), 1e-9);
    vectors.push(Array.from(Float32Array.from(sum, (v) => v / norm)));
  }
  return vectors;
}

async function encode({ ort, tokenizer, session }, texts) {
  const ids = texts.map((t) => tokenIds(tokenizer, PREFIX + firstChars(String(t ?? ""), MAX_CHARS)));
  const batch = ids.length;
  const length = Math.max(1, ...ids.map((row) => row.length));
  const inputIds = new BigInt64Array(batch * length);
  const mask = new BigInt64Array(batch * length);
  ids.forEach((row, b) => {
    row.forEach((id, t) => {
      inputIds[b * length + t] = BigInt(id);
      mask[b * length + t] = 1n;
    });
  });
  const dims = [batch, length];
  const output = await session.run({
    input_ids: new ort.Tensor("int64", inputIds, dims),
    attention_mask: new ort.Tensor("int64", mask, dims),
    token_type_ids: new ort.Tensor("int64", new BigInt64Array(batch * length), dims),
  });
  const hidden = output[session.outputNames[0]];
  const [hb, hl, dim] = hidden.dims;
  if (hb !== batch || hl !== length) throw new Error(`sortie du modèle inattendue (${hidden.dims})`);
  return pool(hidden.data, Array.from(mask, Number), batch, length, dim);
}

async function main() {
  // Stop with the application, even if our standard input were kept open elsewhere.
  const parent = process.ppid;
  setInterval(() => {
    if (process.ppid !== parent) process.exit(0);
  }, 1000).unref();

  let model;
  try {
    model = await load();
  } catch (e) {
    send({ error: String(e?.message ?? e) }, () => process.exit(1));
    return;
  }
  send({ ready: true });
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of lines) {
    if (!line.trim()) continue;
    try {
      const request = JSON.parse(line);
      if (!Array.isArray(request.texts)) throw new Error("requête sans textes");
      send({ vectors: await encode(model, request.texts) });
    } catch (e) {
      send({ error: String(e?.message ?? e) });
    }
  }
  process.exit(0);
}

main();
