// Debian's Chromium driven by playwright-core, which is installed at test time
// into the build folder (VK_UI_NODE_DIR) and never downloads a browser.
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

export const CHROMIUM = process.env.VK_CHROMIUM || "/usr/bin/chromium";
export const SHOTS_DIR = process.env.VK_UI_SHOTS || path.join(os.tmpdir(), "vk-ui-shots");

export function playwright() {
  const dir = process.env.VK_UI_NODE_DIR;
  if (!dir) throw new Error("VK_UI_NODE_DIR is not set (folder where playwright-core is installed)");
  return createRequire(path.join(dir, "package.json"))("playwright-core");
}

// A fresh profile per browser; removed by close().
export async function launch() {
  const { chromium } = playwright();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vk-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1400, height: 900 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const page = context.pages()[0] || (await context.newPage());
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
  page.on("console", (msg) => {
    // Refused requests are part of the flows under test; scripts errors are not.
    if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) {
      problems.push(`console: ${msg.text()}`);
    }
  });
  const dialogs = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  return {
    context,
    page,
    problems,
    dialogs,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  fs.mkdirSync(SHOTS_DIR, { recursive: true });
  const file = path.join(SHOTS_DIR, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// Records the page's long tasks (over 50 ms) in `window.__long`, from the
// first script of every document on; callers empty it between steps.
export async function watchLongTasks(page) {
  await page.addInitScript(() => {
    window.__long = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__long.push(e.duration);
    }).observe({ type: "longtask", buffered: true });
  });
}
