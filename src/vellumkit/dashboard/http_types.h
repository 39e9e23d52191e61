// The request and reply forms every route works with, independent of the HTTP library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {

struct Request {
  std::string method;  // "GET" or "POST"
  std::string target;  // the request target exactly as received
  std::string path;    // target without its query, not percent-decoded
  // Query parameters, percent-decoded, in the order they came.
  std::vector<std::pair<std::string, std::string>> query;
  // Header names in lower case; repeated headers keep their first value.
  std::map<std::string, std::string> headers;
  std::string body;

  // First value of a query parameter; an empty value counts as absent.
  std::optional<std::string> param(std::string_view name) const;
  // Header value by case-insensitive name, empty when absent.
  std::string header(std::string_view name) const;
};

// Writes one block of a streamed reply; false once the client is gone.
using StreamWriter = std::function<bool(std::string_view)>;

struct Reply {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header (404 without body)
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  // A streamed body: called once on the request thread; when `stream_length`
  // is set the writer must send exactly that many bytes, otherwise the
  // connection closes when the function returns.
  std::function<void(const StreamWriter&)> stream;
  std::optional<std::uint64_t> stream_length;
  // Runs on the request thread after the reply has been sent and flushed.
  std::function<void()> after_sent;

  // 200 "application/json; charset=utf-8", non-ASCII as is.
  static Reply json(const vellumkit::json& data);
  // 400 "text/plain" with the message.
  static Reply bad_request(std::string message);
  // 500 with the error text; content type "text/plain" unless given.
  static Reply server_error(std::string message, std::string content_type = "text/plain");
  // 404 with no body.
  static Reply not_found();
  static Reply forbidden();
  // 200 with the whole file, or 404 when it cannot be read.
  static Reply file(const std::filesystem::path& path, std::string content_type);
};

using Handler = std::function<Reply(const Request&)>;

// A request body that must be a JSON object. Empty = empty object.
// Throws BodyError "corps JSON malformé" / "corps JSON : objet attendu".
struct BodyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
vellumkit::json _body_json(std::string_view body);

// A validation failure whose message goes to the user as is (400 at the routes).
struct ValidationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Crawl pace from a raw JSON value (number or text): finite, 0.1..100 inclusive.
// Throws ValidationError "rate hors plage (0.1 à 100)" or the conversion error's text.
double _cadence_valide(const vellumkit::json& raw);

// Loose readings of request values, shared by the routes.
bool truthy(const vellumkit::json& v);          // false, 0, "", [], {}, null are false
std::string text_of(const vellumkit::json& v);  // texts as they are, null "", else JSON
std::string trimmed(std::string s);
// A whole number the way a user may send it: a number (decimals cut) or its text.
// Throws ValidationError "{name} invalide : {value} (entier attendu)".
int whole_number(const vellumkit::json& v, const std::string& name);

}  // namespace vellumkit::dashboard
