// The installed application, started on a private data folder and a free port.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// options.config: written as config.json before start. Returns {url, dataDir, pid, stop()}.
export async function startApp({ config } = {}) {
  const bin = process.env.VK_E2E_BIN;
  if (!bin || !fs.existsSync(bin)) throw new Error(`installed application not found: ${bin}`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "vk-ui-home-"));
  const dataDir = path.join(home, "SEO Quandrelix");
  if (config) {
    fs.mkdirSync(dataDir, { recursive: true });
    fs.writeFileSync(path.join(dataDir, "config.json"), JSON.stringify(config));
  }
  const port = await freePort();
  const child = spawn(bin, ["--no-browser", "--port", String(port)], {
    env: { ...process.env, XDG_DATA_HOME: home },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start-up line; stderr: ${err}`)), 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /SEO Quandrelix → (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`application ended (${code}); stderr: ${err}`));
    });
  });
  const exited = new Promise((resolve) => {
    if (child.exitCode !== null) resolve(child.exitCode);
    else child.once("exit", (code) => resolve(code));
  });
  return {
    url,
    dataDir,
    pid: child.pid,
    exited,
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await ended;
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// Status of a request, for probing which routes the server has.
export async function status(url, init) {
  const res = await fetch(url, init);
  await res.arrayBuffer();
  return res.status;
}

// Writes data/{project}/{runId}.db through the test helper vk_run_writer.
export async function writeRun(dataDir, project, runId, meta, pages) {
  const dir = path.join(dataDir, "data", project);
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${runId}.db`);
  const writer = process.env.VK_RUN_WRITER;
  if (!writer) throw new Error("VK_RUN_WRITER is not set");
  const child = spawn(writer, [file], { stdio: ["pipe", "inherit", "inherit"] });
  const ended = new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => (code === 0 ? resolve(file) : reject(new Error(`vk_run_writer: ${code}`))));
  });
  const write = (line) =>
    new Promise((resolve) => (child.stdin.write(`${line}\n`) ? resolve() : child.stdin.once("drain", resolve)));
  await write(JSON.stringify(meta));
  for (const p of pages) await write(JSON.stringify(p));
  child.stdin.end();
  return ended;
}
