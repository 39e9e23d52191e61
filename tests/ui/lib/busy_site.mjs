// A one-page site on 127.0.0.1 whose page links to twenty pages of another
// local host that is "busy": each of its pages answers 501 to its first two
// requests (the link check's HEAD and GET) and 200 afterwards, so that the
// check's saturation re-probe finds the host working again. 501 is a server
// error the checker neither retries nor slows down for: the check reaches its
// re-probe within a second or two.
import http from "node:http";

export const BUSY_LINKS = 20;

export async function startBusySite() {
  const seen = new Map();
  const busy = http.createServer((req, res) => {
    const n = (seen.get(req.url) || 0) + 1;
    seen.set(req.url, n);
    res.writeHead(n <= 2 ? 501 : 200, { "Content-Type": "text/plain", "Content-Length": "2" });
    res.end(req.method === "HEAD" ? undefined : "ok");
  });
  await new Promise((r) => busy.listen(0, "127.0.0.1", r));
  const host = `localhost:${busy.address().port}`;

  const site = http.createServer((req, res) => {
    if (req.url !== "/") {
      res.writeHead(404, { "Content-Type": "text/plain" });
      return res.end("non");
    }
    const links = Array.from({ length: BUSY_LINKS }, (_, k) => `<a href="http://${host}/fiche/${k}">fiche ${k}</a>`).join(" ");
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Annuaire des fiches partenaires</title></head>
<body><h1>Annuaire</h1><p>Les fiches de nos partenaires, mises à jour chaque semaine.</p><p>${links}</p></body></html>`);
  });
  await new Promise((r) => site.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${site.address().port}/`,
    host,
    close: () => Promise.all([new Promise((r) => site.close(r)), new Promise((r) => busy.close(r))]),
  };
}
