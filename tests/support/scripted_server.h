// A fixture server on 127.0.0.1 that answers from a table of canned replies and
// records every request it receives. Used for client and crawler scenarios:
//
//   ScriptedServer site;
//   site.on("/", Reply::html("<a href='/a'>a</a>"));
//   site.on("/a", {Reply::status_only(503), Reply::html("ok")});  // 503, then 200 forever
//   site.on("/old", Reply::redirect(301, "/new"));
//   site.start();
//   ... site.count("/a"), site.requests() ...
//
// A request target is matched first as sent ("/p?q=1"), then by its path alone.
// Unknown targets get 404. Bodies are sent byte for byte (never re-compressed).
// Declare clients after the server, so that their kept-alive connections close before
// the server stops (the server waits for idle connections, at most one second).
// Handlers registered on server() before start() take precedence over the table
// (for streaming or stalling answers); their requests are recorded too.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture_server.h"

namespace vktest {

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in order
  std::string body;
  std::chrono::milliseconds delay{0};  // the server waits this long before answering

  static Reply html(std::string body, int status = 200);
  static Reply text(std::string body, std::string content_type, int status = 200);
  static Reply redirect(int status, std::string location);
  static Reply status_only(int status);
  Reply& header(std::string name, std::string value);
};

struct SeenRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  httplib::Headers headers;
  std::string header(const std::string& name) const;  // "" when absent
};

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  // Replies for a target; a sequence is played in order and its last reply repeats.
  void on(const std::string& target, Reply reply);
  void on(const std::string& target, std::vector<Reply> replies);

  httplib::Server& server() { return fixture_.server(); }
  void start();
  void stop() { fixture_.stop(); }
  int port() const { return fixture_.port(); }
  std::string url(const std::string& target = "/") const { return fixture_.url(target); }
  std::string origin() const;  // "http://127.0.0.1:{port}"

  std::vector<SeenRequest> requests() const;
  // Requests whose target (or, for a target without "?", whose path) is `target`.
  int count(const std::string& target) const;

 private:
  struct Script {
    std::vector<Reply> replies;
    std::size_t next = 0;
  };
  bool next_reply(const httplib::Request& req, Reply* out);
  void record(const httplib::Request& req);

  FixtureServer fixture_;
  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;  // guarded by mutex_
  std::vector<SeenRequest> seen_;          // guarded by mutex_
};

// Writes a canned reply into an httplib answer (status, headers, exact body).
void send_reply(const Reply& reply, httplib::Response& res);

}  // namespace vktest
