// The maker's services as the application sees them, on 127.0.0.1: the
// promotional content ("/quandrelix/promo.json"), the update offer of the
// account service ("/api/update") and its crawl-request poll. Every request
// is recorded.
import http from "node:http";

export function startMaker({ promo, update } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const url = new URL(req.url, "http://x");
      requests.push({ method: req.method, path: url.pathname, query: url.search, body, headers: req.headers });
      const json = (status, value) => {
        res.writeHead(status, { "Content-Type": "application/json; charset=utf-8" });
        res.end(JSON.stringify(value));
      };
      if (url.pathname === "/quandrelix/promo.json" && promo) return json(200, promo);
      if (url.pathname === "/api/update" && update) return json(200, update);
      res.writeHead(404);
      res.end();
    });
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        requests,
        close: () => new Promise((r) => server.close(r)),
      });
    });
  });
}
