// The request frame shared by every route: method and origin checks, body
// limits, dispatch, static files and the translation to and from cpp-httplib.
#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "vellumkit/dashboard/connection_threads.h"
#include "vellumkit/dashboard/origin.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {

namespace {

constexpr std::uint64_t kMaxBody = 67108864;  // 64 MiB
// Bodies being read at once: one body of the largest size plus room for the
// ordinary small ones. A decoded body costs a few times its size, so without
// this, a handful of large uploads at once would take gigabytes.
constexpr std::uint64_t kBodiesInFlight = kMaxBody + 33554432;  // 96 MiB

// Content-Length as a whole number; absent or malformed counts as 0.
std::uint64_t content_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return 0;
  const std::string value = req.get_header_value("Content-Length");
  std::size_t b = value.find_first_not_of(" \t");
  std::size_t e = value.find_last_not_of(" \t");
  if (b == std::string::npos) return 0;
  std::string digits = value.substr(b, e - b + 1);
  if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
  if (digits.empty() || digits.size() > 19 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return 0;
  }
  return std::stoull(digits);
}

Request convert(const httplib::Request& in) {
  Request out;
  out.method = in.method;
  out.target = in.target;
  out.path = in.target.substr(0, in.target.find('?'));
  for (const auto& [key, value] : in.params) out.query.emplace_back(key, value);
  for (const auto& [name, value] : in.headers) {
    std::string key = name;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers.emplace(std::move(key), value);  // keeps the first of repeated headers
  }
  out.body = std::move(const_cast<httplib::Request&>(in).body);  // read once, handed over
  return out;
}

void write_reply(Reply reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  const std::string type = reply.content_type;
  if (reply.stream) {
    auto stream =
        std::make_shared<std::function<void(const StreamWriter&)>>(std::move(reply.stream));
    auto after = std::move(reply.after_sent);
    if (reply.stream_length) {
      auto started = std::make_shared<bool>(false);
      res.set_content_provider(static_cast<size_t>(*reply.stream_length), type.c_str(),
                               [stream, started, after](size_t, size_t, httplib::DataSink& sink) {
                                 if (*started)
                                   return false;  // the writer sends everything in one call
                                 *started = true;
                                 (*stream)([&sink](std::string_view block) {
                                   return sink.write(block.data(), block.size());
                                 });
                                 if (after) after();
                                 return true;
                               });
    } else {
      res.set_content_provider(type.c_str(), [stream, after](size_t, httplib::DataSink& sink) {
        (*stream)(
            [&sink](std::string_view block) { return sink.write(block.data(), block.size()); });
        sink.done();
        if (after) after();
        return true;
      });
    }
    return;
  }
  if (reply.after_sent) {
    auto body = std::make_shared<std::string>(std::move(reply.body));
    auto after = std::move(reply.after_sent);
    res.set_content_provider(body->size(), type.c_str(),
                             [body, after](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset != 0) return false;
                               const bool ok = sink.write(body->data(), body->size());
                               after();
                               return ok;
                             });
    return;
  }
  if (!type.empty()) res.set_content(std::move(reply.body), type.c_str());
}

std::string lower_ext(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

void AppServer::install_frame() {
  _httpd->new_task_queue = [counter = connections_] { return new ThreadPerConnection(counter); };
  // No address reuse: a port held by another process is never shared.
  _httpd->set_socket_options([](socket_t) {});
  _httpd->set_keep_alive_max_count(1);
  _httpd->set_payload_max_length(static_cast<size_t>(kMaxBody));
  _httpd->set_read_timeout(30, 0);
  _httpd->set_write_timeout(60, 0);

  _httpd->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "POST") {
      res.status = 501;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!_origin_ok(req.get_header_value("Host"), req.get_header_value("Origin"),
                    req.get_header_value("Sec-Fetch-Site"))) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "GET") {
      write_reply(dispatch(convert(req)), res);
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::uint64_t length = content_length(req);
    if (length > kMaxBody) {
      res.status = 413;  // the body is never read
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!connections_->reserve_body(length, kBodiesInFlight)) {
      res.status = 503;  // the body is never read; the client may try again
      res.set_header("Retry-After", "1");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The body is exactly Content-Length bytes (0 when absent or malformed):
    // no read-until-close, no chunked uploads around the size limit.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    headers.erase("Content-Length");
    headers.erase("Transfer-Encoding");
    headers.emplace("Content-Length", std::to_string(length));
    // Every route reads its body as it is, whatever type the client names: a
    // form or multipart type would make the library parse it (with a far
    // smaller size limit for forms) instead of keeping it.
    headers.erase("Content-Type");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  _httpd->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    write_reply(dispatch(convert(req)), res);
  });
}

void AppServer::add_get(std::string path, Handler handler) {
  get_routes_.push_back({std::move(path), std::move(handler)});
}

void AppServer::add_post(std::string path, Handler handler) {
  post_routes_.push_back({std::move(path), std::move(handler)});
}

void AppServer::add_post_prefix(std::string prefix, Handler handler) {
  post_prefix_routes_.push_back({std::move(prefix), std::move(handler)});
}

Reply AppServer::dispatch(const Request& req) {
  try {
    if (req.method == "GET") {
      for (const auto& route : get_routes_) {
        if (route.key == (route.whole_target ? req.target : req.path)) return route.handler(req);
      }
      return serve_static(req);
    }
    if (req.method == "POST") {
      // Refused before any route decodes it: copying or printing a decoded
      // value recurses once per level.
      if (support::json_nesting_depth(req.body) > support::MAX_JSON_DEPTH) {
        return Reply::bad_request("corps JSON malformé");
      }
      for (const auto& route : post_routes_) {
        if (route.key == req.target) return route.handler(req);
      }
      for (const auto& route : post_prefix_routes_) {
        if (req.target.rfind(route.key, 0) == 0) return route.handler(req);
      }
    }
    return Reply::not_found();
  } catch (const std::exception& e) {
    return Reply::server_error(e.what());
  } catch (...) {
    return Reply::server_error("erreur inconnue");
  }
}

Reply AppServer::serve_static(const Request& req) const {
  namespace fs = std::filesystem;
  const fs::path root = shell::static_dir();
  if (req.path == "/" || req.path == "/index.html") {
    return Reply::file(root / "index.html", "text/html; charset=utf-8");
  }
  std::string rel = req.path;
  if (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
  if (rel.empty() || rel.find("..") != std::string::npos || rel.find(':') != std::string::npos ||
      rel[0] == '/' || rel[0] == '\\' || rel.find('\0') != std::string::npos) {
    return Reply::not_found();
  }
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return Reply::not_found();
  const fs::path file = fs::weakly_canonical(base / rel, ec);
  if (ec) return Reply::not_found();
  auto [end, _] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (end != base.end() || !fs::is_regular_file(file, ec)) return Reply::not_found();
  const std::string ext = lower_ext(file);
  const char* type = ext == ".png"   ? "image/png"
                     : ext == ".svg" ? "image/svg+xml"
                     : ext == ".ico" ? "image/x-icon"
                                     : "application/octet-stream";
  return Reply::file(file, type);
}

}  // namespace vellumkit::dashboard
