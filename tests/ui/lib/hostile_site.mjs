// A site that attacks its crawler: a gzip bomb, a 200 MB page, an endless
// body, deep nesting, 100,000 links, NUL bytes and invalid UTF-8, titles that
// hold markup, a server that never answers and one that trickles.
import http from "node:http";
import zlib from "node:zlib";

// Titles the crawler reads as text; shown anywhere, they must stay text.
export const HOSTILE_TITLES = [
  "<script>window.__pwned=(window.__pwned||0)+1</script>",
  '"><img src=x onerror="window.__pwned=(window.__pwned||0)+1">',
  "<svg onload=window.__pwned=1>",
];

const MB = 1024 * 1024;

function escapeHtml(s) {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

function page(title, body) {
  return `<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>${title}</title></head><body>${body}</body></html>`;
}

// 256 MB of markup compressed to a few hundred kilobytes, made once.
function gzipBomb() {
  const gzip = zlib.createGzip({ level: 9 });
  const parts = [];
  gzip.on("data", (d) => parts.push(d));
  const done = new Promise((resolve) => gzip.on("end", () => resolve(Buffer.concat(parts))));
  const chunk = Buffer.from("<p>" + "a".repeat(MB - 7) + "</p>\n");
  gzip.write("<html><head><title>bombe</title></head><body>");
  let left = 256;
  const pump = () => {
    while (left > 0) {
      left -= 1;
      if (!gzip.write(chunk)) return gzip.once("drain", pump);
    }
    gzip.end("</body></html>");
  };
  pump();
  return done;
}

// Writes `total` bytes (Infinity: until the client leaves) in 64 KB blocks.
function stream(res, total) {
  const block = Buffer.from(("<p>" + "b".repeat(1000) + "</p>\n").repeat(64));
  let sent = 0;
  const pump = () => {
    while (sent < total) {
      const piece = total - sent < block.length ? block.subarray(0, total - sent) : block;
      sent += piece.length;
      if (!res.write(piece)) return res.once("drain", pump);
    }
    res.end();
  };
  res.on("error", () => {});
  pump();
}

export async function startHostileSite({ dripSeconds = 20 } = {}) {
  const bomb = await gzipBomb();
  const held = new Set();
  const timers = new Set();
  const routes = {
    "/": (res) => {
      const links = ["/bomb", "/big", "/endless", "/nested", "/links", "/nul", "/stall", "/drip"];
      HOSTILE_TITLES.forEach((_, i) => links.push(`/title${i}`));
      html(res, page("Accueil hostile", links.map((l) => `<a href="${l}">${l}</a>`).join(" ")));
    },
    "/bomb": (res) => {
      res.writeHead(200, { "Content-Type": "text/html", "Content-Encoding": "gzip", "Content-Length": bomb.length });
      res.end(bomb);
    },
    "/big": (res) => {
      res.writeHead(200, { "Content-Type": "text/html", "Content-Length": 200 * MB });
      stream(res, 200 * MB);
    },
    "/endless": (res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      stream(res, Infinity);
    },
    "/nested": (res) => html(res, page("imbrication", "<div>".repeat(50000) + "fond" + "</div>".repeat(50000))),
    "/links": (res) => {
      const parts = [];
      for (let i = 0; i < 100000; i += 1) parts.push(`<a href="http://ailleurs.invalid/${i}">lien ${i}</a>`);
      html(res, page("cent mille liens", parts.join("\n")));
    },
    "/nul": (res) => {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(Buffer.concat([
        Buffer.from("<html><head><title>nul\u0000"),
        Buffer.from([0xff, 0xfe, 0xc3, 0x28, 0x00, 0xed, 0xa0, 0x80]),
        Buffer.from(" titre</title></head><body>\u0000\u0000"),
        Buffer.from([0xf8, 0x88, 0x80, 0x80, 0x80]),
        Buffer.from(" corps</body></html>"),
      ]));
    },
    "/stall": (res) => held.add(res), // accepted, never answered
    "/drip": (res) => {
      res.writeHead(200, { "Content-Type": "text/html", "Content-Length": MB });
      res.write("<html><head><title>goutte</title></head><body>");
      const timer = setInterval(() => res.write("<p>.</p>"), 1000);
      timers.add(timer);
      const stop = () => {
        clearInterval(timer);
        timers.delete(timer);
      };
      res.on("close", stop);
      setTimeout(() => {
        stop();
        res.destroy();
      }, dripSeconds * 1000);
    },
  };
  HOSTILE_TITLES.forEach((title, i) => {
    routes[`/title${i}`] = (res) => html(res, page(escapeHtml(title), `<h1>${escapeHtml(title)}</h1><p>Titre piégé.</p>`));
  });
  const server = http.createServer((req, res) => {
    const route = routes[new URL(req.url, "http://x").pathname];
    if (!route) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      return res.end();
    }
    route(res);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        close: () => {
          for (const t of timers) clearInterval(t);
          for (const r of held) r.destroy();
          server.closeAllConnections();
          return new Promise((r) => server.close(r));
        },
      });
    });
  });
}

function html(res, body) {
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  res.end(body);
}
