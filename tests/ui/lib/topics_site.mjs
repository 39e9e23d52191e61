// A small site on 127.0.0.1 about three distinct subjects (gardening, bread
// baking, cycling repairs): a home page, one hub per subject, six articles per
// subject linked together inside their article body, the same menu on every
// page, a dead internal link, a link through a redirect to a removed page
// (the removed page counts as a dead URL of its own in the reports, found
// through the redirect), a missing PDF and external links on a second local
// server (one answers 404, one 403, forty answer 200 slowly).
import http from "node:http";

export const THEMES = {
  jardin: {
    title: "Jardinage potager",
    words: ["tomates", "semis", "potager", "compost", "arrosage", "paillage", "graines", "serre", "racines", "feuillage", "rosiers", "engrais", "binage", "plantation", "legumes"],
    articles: ["tomates-en-pot", "compost-maison", "semis-printemps", "arrosage-econome", "paillage-naturel", "rosiers-taille"],
  },
  pain: {
    title: "Boulangerie maison",
    words: ["farine", "levain", "pétrissage", "croûte", "mie", "fermentation", "four", "baguette", "seigle", "levure", "hydratation", "façonnage", "cuisson", "brioche", "pâte"],
    articles: ["levain-naturel", "baguette-tradition", "pain-seigle", "brioche-beurre", "petrissage-main", "cuisson-four"],
  },
  velo: {
    title: "Réparation vélo",
    words: ["chambre", "pneu", "dérailleur", "chaîne", "freins", "rayons", "jante", "guidon", "pédalier", "crevaison", "cassette", "câble", "selle", "moyeu", "graissage"],
    articles: ["reparer-crevaison", "regler-derailleur", "changer-chaine", "purger-freins", "devoiler-roue", "graisser-moyeu"],
  },
};

function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

// About 150 words on one subject, different for every page.
function text(theme, seed) {
  const rnd = seeded(seed);
  const w = THEMES[theme].words;
  const out = [];
  for (let s = 0; s < 15; s += 1) {
    const sentence = [];
    for (let k = 0; k < 10; k += 1) sentence.push(w[Math.floor(rnd() * w.length)]);
    out.push(`${sentence.join(" ")}.`);
  }
  return out.join(" ");
}

const MENU = `<nav class="menu"><a href="/">Accueil</a> <a href="/jardin/">Jardinage</a> <a href="/pain/">Boulangerie</a> <a href="/velo/">Vélo</a> <a href="/jardin/tomates-en-pot">Tomates</a> <a href="/pain/levain-naturel">Levain</a></nav>`;

function page(title, body, links) {
  const a = links.map(([href, label]) => `<a href="${href}">${label}</a>`).join(" ");
  return `<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>${title}</title>
<meta name="description" content="${title} : conseils pratiques"></head>
<body><header>${MENU}</header><h1>${title}</h1><article class="entry-content"><p>${body}</p><p>${a}</p></article>
<footer class="site-footer"><a href="/">Accueil</a></footer></body></html>`;
}

function label(slug) {
  return slug.replace(/-/g, " ");
}

export async function startTopicsSite() {
  const outside = http.createServer((req, res) => {
    if (req.url.startsWith("/lent/")) {
      // Slow but working pages: a check of the run lasts a few seconds.
      setTimeout(() => {
        res.writeHead(200, { "Content-Type": "text/plain", "Content-Length": "2" });
        res.end(req.method === "HEAD" ? undefined : "ok");
      }, 150);
      return;
    }
    res.writeHead(req.url.startsWith("/interdit") ? 403 : 404, { "Content-Type": "text/plain" });
    res.end("non");
  });
  await new Promise((r) => outside.listen(0, "127.0.0.1", r));
  const ext = `http://localhost:${outside.address().port}`;

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    const send = (status, html) => {
      res.writeHead(status, { "Content-Type": "text/html; charset=utf-8" });
      res.end(req.method === "HEAD" ? undefined : html);
    };
    const parts = url.pathname.split("/").filter(Boolean);
    if (parts.length === 0) {
      return send(200, page("Conseils pratiques pour la maison", `${text("jardin", 1)} ${text("pain", 2)} ${text("velo", 3)}`, Object.keys(THEMES).map((t) => [`/${t}/`, THEMES[t].title])));
    }
    const theme = THEMES[parts[0]];
    if (theme && parts.length === 1) {
      return send(200, page(theme.title, text(parts[0], 10), theme.articles.map((a) => [`/${parts[0]}/${a}`, label(a)])));
    }
    if (theme && parts.length === 2 && theme.articles.includes(decodeURIComponent(parts[1]))) {
      const slug = decodeURIComponent(parts[1]);
      const i = theme.articles.indexOf(slug);
      const links = [
        [`/${parts[0]}/${theme.articles[(i + 1) % theme.articles.length]}`, label(theme.articles[(i + 1) % theme.articles.length])],
        [`/${parts[0]}/`, theme.title],
      ];
      if (parts[0] === "pain" && i === 0) for (let k = 0; k < 40; k += 1) links.push([`${ext}/lent/${k}`, `référence ${k}`]);
      if (parts[0] === "jardin" && i === 0) links.push(["/ancienne-page", "ancienne page"], ["/ancien-article", "ancien article"], ["/docs/guide.pdf", "guide PDF"], [`${ext}/disparu`, "source externe"], [`${ext}/interdit`, "forum"]);
      return send(200, page(`${label(slug)} — ${theme.title}`, text(parts[0], 100 + i * 7 + parts[0].length), links));
    }
    if (url.pathname === "/ancien-article") {
      res.writeHead(301, { Location: "/article-supprime" });
      return res.end();
    }
    if (url.pathname === "/robots.txt" || url.pathname === "/sitemap.xml") {
      res.writeHead(404);
      return res.end();
    }
    return send(404, page("Page introuvable", "Rien ici.", [["/", "Accueil"]]));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    ext,
    close: () => Promise.all([new Promise((r) => server.close(r)), new Promise((r) => outside.close(r))]),
  };
}
