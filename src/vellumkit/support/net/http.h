// The HTTP client shared by the crawler, the site information, the link checker
// and the technical re-check: request and answer forms, and the small interface
// (`HttpClient`) through which they send requests, so that tests can pass a fake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumkit::support::net {

// Browser-like User-Agent sent unless the user gives another.
inline constexpr std::string_view CHROME_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

// Largest body kept by default (25 MiB), read in chunks of BODY_CHUNK bytes.
inline constexpr std::size_t PAGE_SIZE_CAP = 26214400;
inline constexpr std::size_t BODY_CHUNK = 65536;

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// The request header set sent with every request of a session, in order;
// `user_agent` replaces the default User-Agent when it is not blank (trimmed).
std::vector<Header> request_headers(std::string_view user_agent = {});

// Answer headers: names compared without regard to case; a header sent several
// times reads as its values joined by ", " (first spelling of the name kept).
class Headers {
 public:
  void add(std::string_view name, std::string_view value);
  void clear() { items_.clear(); }
  // The value, "" when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Every header once, in first-seen order, with joined values.
  const std::vector<Header>& items() const { return items_; }

 private:
  std::size_t index_of(std::string_view name) const;  // size() when absent
  std::vector<Header> items_;
};

enum class Method { get, head };
enum class Redirects { follow, manual };
// `skip` closes the answer once its headers are in, without reading the body;
// `count` reads it up to the cap without keeping it (`Response::body_bytes`).
enum class BodyMode { read, skip, count };
enum class Failure { none, timeout, connection, other, cancelled };

struct Request {
  std::string url;
  Method method = Method::get;
  Redirects redirects = Redirects::manual;
  BodyMode body = BodyMode::read;
  // Reading stops once the body holds this many bytes or more; the last chunk
  // received is kept whole, so the body may pass the cap by less than one chunk.
  std::size_t body_cap = PAGE_SIZE_CAP;
  // Longest wait for the connection (TCP and TLS), and longest silence of the
  // server once connected (while waiting for the answer or inside the body).
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds read_timeout{15000};

  // Longest time for the whole request, body included: a server that drips a
  // byte now and then never resets it. Zero means no limit.
  std::chrono::milliseconds total_timeout{90000};
  // When given, the transfer ends within about a second of the flag being set.
  const std::atomic<bool>* cancel = nullptr;
  // When given, a body that grows past the gate's threshold waits for the gate
  // and keeps it (see BodyGate); the time spent waiting counts against no limit.
  class BodyGate* gate = nullptr;
  // The same time-out for connecting and reading, in seconds.
  Request& timeout(double seconds);
};

struct Response {
  // `none` when a complete answer arrived (or the body was cut at the cap or
  // skipped). With a failure and `status` 0 nothing usable came back (this
  // includes answers whose headers could not be read whole); with a failure
  // and a status, the headers arrived and reading the body failed: `body`
  // holds what was read before the failure.
  Failure failure = Failure::none;
  std::string error;  // description of the failure
  long status = 0;
  std::string final_url;       // URL of the last request sent
  Headers headers;             // of the last answer
  std::string http_version;    // "0.9", "1.0", "1.1", "2" or ""
  int set_cookies = 0;         // Set-Cookie headers of the last answer
  std::string body;            // transfer compression undone
  bool body_capped = false;    // reading stopped at the cap
  std::size_t body_bytes = 0;  // bytes read in BodyMode::count

  bool ok() const { return failure == Failure::none; }
  bool answered() const { return status > 0; }
  // The body as UTF-8: the charset declared in Content-Type, else UTF-8 when the
  // bytes are valid UTF-8, else the detected charset; bad sequences replaced and
  // NUL bytes dropped, so the text is always valid UTF-8 without NUL.
  std::string text() const;
  // The same, taking the body (left empty): a body that is UTF-8 already
  // becomes the text without a copy.
  std::string take_text();
};

// What every user of the network needs; `Session` is the real one.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends one request. Never throws for network trouble: failures are in the answer.
  virtual Response fetch(const Request& request) = 0;
};

}  // namespace vellumkit::support::net
