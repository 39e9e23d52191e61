// The generated local site the crawl benchmarks use: pages of about 25 KB with
// 60 links each (a ternary tree, so every page is reachable, plus pseudo-random
// other pages), served by cpp-httplib on 127.0.0.1 in a process of its own.
#pragma once

#include <unistd.h>

#include <httplib.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace bench_site {

constexpr int kLinks = 60;
constexpr std::size_t kPageBytes = 25000;

inline std::string path_of(int i) {
  return i == 0 ? "/" : "/p/" + std::to_string(i);
}

// Page i of an n-page site: its three children in a ternary tree (every page is
// reachable), pseudo-random other pages, and French-looking text up to ~25 KB.
inline std::string page(int i, int n) {
  static const char* words[] = {"référencement", "contenu", "maillage",  "interne",    "page",
                                "qualité",       "moteur",  "recherche", "visibilité", "site"};
  std::string html = "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Page " +
                     std::to_string(i) + " du site de test</title><meta name=\"description\" " +
                     "content=\"Description de la page " + std::to_string(i) +
                     "\"></head><body><header><nav>";
  std::vector<int> targets;
  for (int c = 3 * i + 1; c <= 3 * i + 3 && c < n; ++c) targets.push_back(c);
  unsigned x = static_cast<unsigned>(i) * 2654435761u + 1;
  while (static_cast<int>(targets.size()) < kLinks) {
    x = x * 1664525u + 1013904223u;
    targets.push_back(static_cast<int>(x % static_cast<unsigned>(n)));
  }
  for (std::size_t k = 0; k < targets.size(); ++k) {
    if (k == 10) html += "</nav></header><main><h1>Titre " + std::to_string(i) + "</h1><p>";
    html += "<a href=\"" + path_of(targets[k]) + "\">lien " + std::to_string(targets[k]) + "</a> ";
  }
  unsigned w = static_cast<unsigned>(i);
  while (html.size() < kPageBytes) {
    html += (html.size() % 700 < 12) ? "</p><h2>Section</h2><p>" : "";
    w = w * 1103515245u + 12345u;
    html += words[(w >> 8) % 10];
    html += ' ';
  }
  return html + "</p></main><footer>Pied de page</footer></body></html>";
}

// Serves the site until killed; writes the port to `port_fd`.
[[noreturn]] inline void serve_site(int n, int port_fd) {
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_tcp_nodelay(true);  // no Nagle wait between headers and body
  server.Get(R"(/(p/(\d+))?)", [n](const httplib::Request& req, httplib::Response& res) {
    const int i = req.matches[2].matched ? std::stoi(req.matches[2].str()) : 0;
    if (i >= n) {
      res.status = 404;
      return;
    }
    res.set_content(page(i, n), "text/html; charset=utf-8");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (write(port_fd, &port, sizeof port) != sizeof port) _exit(1);
  close(port_fd);
  server.listen_after_bind();
  _exit(0);
}

// Starts the n-page site in a child process; returns its id and sets `port`.
inline pid_t start_site(int n, int& port) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    serve_site(n, fds[1]);
  }
  close(fds[1]);
  if (read(fds[0], &port, sizeof port) != sizeof port) std::exit(1);
  close(fds[0]);
  return pid;
}

// "5000,20000" as a list of site sizes.
inline std::vector<int> sizes_of(const char* text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
  return out;
}

}  // namespace bench_site
