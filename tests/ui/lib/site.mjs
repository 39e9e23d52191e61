// A small site on 127.0.0.1 for crawls: a home page, articles, a page whose
// title is markup, a broken link and a calendar that multiplies URLs (a trap).
import http from "node:http";

const XSS_TITLE = "<img src=x onerror=alert(1)>";
export { XSS_TITLE };

function page(title, body, links) {
  const a = links.map((href) => `<a href="${href}">${href}</a>`).join("\n");
  return `<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>${title}</title>
<meta name="description" content="Page de test ${title.replace(/[<>"]/g, "")}"></head>
<body><h1>${title}</h1><p>${body}</p><nav>${a}</nav></body></html>`;
}

function escapeHtml(s) {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

export function startSite({ calendarDays = 40 } = {}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    const send = (status, html) => {
      res.writeHead(status, { "Content-Type": "text/html; charset=utf-8" });
      res.end(html);
    };
    if (url.pathname === "/") {
      return send(200, page("Accueil du site de test", "Bienvenue.", ["/a1", "/a2", "/a3", "/xss", "/agenda", "/manquante"]));
    }
    if (/^\/a\d$/.test(url.pathname)) {
      return send(200, page(`Article ${url.pathname.slice(2)}`, "Texte ".repeat(50), ["/", "/a1", "/a2"]));
    }
    if (url.pathname === "/xss") {
      // The title holds markup as text (escaped in the HTML): the crawler reads it as that text.
      return send(200, page(escapeHtml(XSS_TITLE), "Titre piégé.", ["/"]));
    }
    if (url.pathname === "/agenda") {
      const links = [];
      for (let d = 1; d <= calendarDays; d += 1) links.push(`/agenda?jour=${d}`);
      return send(200, page(url.search ? `Agenda ${url.searchParams.get("jour")}` : "Agenda", "Calendrier.", links));
    }
    if (url.pathname === "/robots.txt" || url.pathname === "/sitemap.xml") {
      res.writeHead(404);
      return res.end();
    }
    return send(404, page("Introuvable", "Rien ici.", ["/"]));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, port, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
