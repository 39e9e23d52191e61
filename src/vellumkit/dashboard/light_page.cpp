/*
 * Reduces page records to their light form and sends them to the open event streams. _light builds
 * that form as an object, while _light_text writes the same content directly as JSON text, so a
 * change to what is dropped must be made in both. Both skip the top-level fields named by
 * server_only and remove `ctxs` from the link objects of the two link lists. _broadcast_page takes
 * the text route when it can and otherwise goes through _light and _broadcast.
 */
#include <array>
#include <string_view>

#include "vellumkit/dashboard/event_stream.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/support/json_write.h"

namespace vellumkit::dashboard {

namespace {

// Page fields that only the single-page route sends.
constexpr std::array<std::string_view, 12> SERVEUR_SEUL = {
    "toc",          "text",          "amphtml",          "favicon",
    "set_cookies",  "content_text",  "head_scripts",     "http_version",
    "x_powered_by", "date_modified", "security_headers", "question_headings"};

bool server_only(std::string_view key) {
  for (auto k : SERVEUR_SEUL) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace

bool is_server_only_field(std::string_view key) {
  return server_only(key);
}

vellumkit::json AppServer::_light(const vellumkit::json& rec) {
  if (!rec.is_object()) return rec;
  vellumkit::json out = vellumkit::json::object();
  for (auto it = rec.begin(); it != rec.end(); ++it) {
    const std::string& key = it.key();
    if (server_only(key)) continue;
    // Only a real array is rebuilt; a link field of another type goes through unchanged.
    if ((key == "internal_links" || key == "external_links") && it.value().is_array()) {
      vellumkit::json links = vellumkit::json::array();
      for (const auto& link : it.value()) {
        if (link.is_object() && link.contains("ctxs")) {
          vellumkit::json copy = link;
          copy.erase("ctxs");
          links.push_back(std::move(copy));
        } else {
          links.push_back(link);
        }
      }
      out[key] = std::move(links);
    } else {
      out[key] = it.value();
    }
  }
  return out;
}

std::string AppServer::_light_text(const vellumkit::json& rec) {
  using support::JsonSeparators;
  if (!rec.is_object()) return support::dump_json(rec);
  std::string out;
  out.reserve(4096);
  out += '{';
  bool first = true;
  for (auto it = rec.begin(); it != rec.end(); ++it) {
    const std::string& key = it.key();
    if (server_only(key)) continue;
    if (!first) out += ',';
    // Cleared only once a field is really written, so skipped leading fields do not leave a comma
    // right after "{".
    first = false;
    support::append_json_string(out, key);
    out += ':';
    const vellumkit::json& value = it.value();
    if ((key != "internal_links" && key != "external_links") || !value.is_array()) {
      support::append_json(out, value, JsonSeparators::Compact);
      continue;
    }
    out += '[';
    bool first_link = true;
    for (const auto& link : value) {
      if (!first_link) out += ',';
      first_link = false;
      if (!link.is_object() || !link.contains("ctxs")) {
        support::append_json(out, link, JsonSeparators::Compact);
        continue;
      }
      out += '{';
      bool first_member = true;
      for (auto m = link.begin(); m != link.end(); ++m) {
        if (m.key() == "ctxs") continue;
        if (!first_member) out += ',';
        first_member = false;
        support::append_json_string(out, m.key());
        out += ':';
        support::append_json(out, m.value(), JsonSeparators::Compact);
      }
      out += '}';
    }
    out += ']';
  }
  out += '}';
  return out;
}

void AppServer::_broadcast_page(const vellumkit::json& rec, const std::string& crawl_id) {
  if (open_streams() == 0) return;  // nobody listens: nothing to encode
  // The text route appends `crawl_id` itself. A record that already has one would end up with the
  // key twice, a record that is no object has nowhere to put it, and an empty id leaves nothing to
  // append, so these go through the object form.
  if (!rec.is_object() || crawl_id.empty() || rec.contains("crawl_id")) {
    _broadcast("page", _light(rec), crawl_id);
    return;
  }
  std::string message = "event: page\ndata: ";
  message += _light_text(rec);
  // `crawl_id` comes last, as _broadcast appends it.
  message.pop_back();
  // The closing brace is gone by now, so a message ending in "{" means that no field was written:
  // `{}` becomes `{"crawl_id":"x"}`, while `{"a":1}` needs the comma to become
  // `{"a":1,"crawl_id":"x"}`.
  if (message.back() != '{') message += ',';
  message += "\"crawl_id\":";
  support::append_json_string(message, crawl_id);
  // In the server-sent events format the empty line ends the event; without it the client would
  // not deliver the page.
  message += "}\n\n";
  events_.broadcast(message);
}

}  // namespace vellumkit::dashboard
