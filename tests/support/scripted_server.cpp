/*
 * Serves canned replies over HTTP and logs the requests. A pre-routing hook records each request,
 * then the catch-all GET and POST handlers pick the next reply of the matching script, wait out
 * its delay and send it. The scripts and the log are shared between the test and the server's
 * threads, so they are accessed only under mutex_.
 */
#include "support/scripted_server.h"

#include <strings.h>

#include <memory>
#include <thread>

namespace vktest {

Reply Reply::html(std::string body, int status) {
  return text(std::move(body), "text/html; charset=utf-8", status);
}

Reply Reply::text(std::string body, std::string content_type, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply Reply::status_only(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string SeenRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // Header names are compared without regard to case, as HTTP requires; for a repeated header
    // the first one found is returned.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

void send_reply(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  std::string content_type;
  for (const auto& [name, value] : reply.headers) {
    // Held back because the calls below set this header themselves; adding it here as well would
    // send it twice.
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      content_type = value;
    } else {
      res.headers.emplace(name, value);
    }
  }
  if (!reply.body.empty()) {
    // A sized content provider: httplib sends it as is, without compressing it.
    auto body = std::make_shared<std::string>(reply.body);
    // httplib calls the provider after this function has returned, so the lambda shares ownership
    // of its own copy of the body.
    res.set_content_provider(
        body->size(), content_type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
          sink.write(body->data() + offset, std::min(length, body->size() - offset));
          return true;
        });
    // Removes the empty header that the call above may add when the reply names no type.
    if (content_type.empty()) res.headers.erase("Content-Type");
  } else if (!content_type.empty()) {
    res.set_header("Content-Type", content_type);
  }
}

ScriptedServer::ScriptedServer() {
  server().set_keep_alive_timeout(1);
  server().set_tcp_nodelay(true);  // no Nagle wait between headers and body
  server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    record(req);
    // Unhandled lets normal routing continue, so requests are logged whether a test's own handler,
    // the table or a 404 answers them.
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

ScriptedServer::~ScriptedServer() {
  // Must happen before the members go: fixture_ is declared first and so destroyed last, when a
  // running handler would find the mutex, scripts and log already gone.
  stop();
}

void ScriptedServer::on(const std::string& target, Reply reply) {
  on(target, std::vector<Reply>{std::move(reply)});
}

void ScriptedServer::on(const std::string& target, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any earlier script for the target and starts again at its first reply.
  scripts_[target] = Script{std::move(replies), 0};
}

void ScriptedServer::start() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    if (!next_reply(req, &reply)) reply = Reply::text("not found", "text/plain", 404);
    // The reply is a copy and the lock is already released, so a delayed answer does not hold up
    // other requests.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    send_reply(reply, res);
  };
  // Registered here and not in the constructor because httplib tries handlers in the order they
  // were added.
  server().Get(".*", handler);
  server().Post(".*", handler);
  fixture_.start();
}

std::string ScriptedServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

bool ScriptedServer::next_reply(const httplib::Request& req, Reply* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = scripts_.find(req.target);
  // "/p?q=1" falls back to "/p"; without a '?', substr keeps the whole target.
  if (it == scripts_.end()) it = scripts_.find(req.target.substr(0, req.target.find('?')));
  if (it == scripts_.end() || it->second.replies.empty()) return false;
  // The index is capped at the last reply: with two replies, calls use 0, 1, 1 and so on, while
  // next keeps counting.
  Script& s = it->second;
  *out = s.replies[std::min(s.next, s.replies.size() - 1)];
  ++s.next;
  return true;
}

void ScriptedServer::record(const httplib::Request& req) {
  const auto q = req.target.find('?');
  SeenRequest seen{req.method, req.target, req.target.substr(0, q), req.headers};
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.push_back(std::move(seen));
}

std::vector<SeenRequest> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

int ScriptedServer::count(const std::string& target) const {
  // "/a" counts both "/a" and "/a?x=1", whereas "/a?x=1" counts only that exact target.
  const bool with_query = target.find('?') != std::string::npos;
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& r : seen_) {
    if ((with_query ? r.target : r.path) == target) ++n;
  }
  return n;
}

}  // namespace vktest
