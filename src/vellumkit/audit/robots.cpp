/*
 * Fetches documents over HTTP with a size limit and reads robots.txt text in two separate ways.
 * One path downloads the file and collects its sitemap declarations by pattern; the other takes
 * text already fetched, turns it into user-agent groups, and answers from them whether a robot is
 * shut out. Failures come back as nullopt or an empty list.
 */
#include "vellumkit/audit/robots.h"

#include <zlib.h>

#include <algorithm>

#include "vellumkit/support/net/text_decode.h"
#include "vellumkit/support/regex.h"
#include "vellumkit/support/text.h"

namespace vellumkit::audit {

namespace net = support::net;

namespace {

// Calls `fn` for every line; "\r\n", "\r" and "\n" all end a line.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  // A final line end adds no empty line, but blank lines in between are passed on: "a\r\n\nb"
  // gives "a", "" and "b".
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    fn(text.substr(0, end));
    if (end == std::string_view::npos) break;
    const std::size_t skip =
        (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    text.remove_prefix(end + skip);
  }
}

bool has_gzip_magic(std::string_view body) {
  return body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1F &&
         static_cast<unsigned char>(body[1]) == 0x8B;
}

// Grows `out` by at most what the limit still allows, never past limit + 1 bytes.
void grow_within(std::string& out, std::size_t limit) {
  // The one byte above the limit is what lets the caller see an overflow. Capacity starts at 65536
  // or the cap, whichever is smaller, then doubles, so small documents stay cheap.
  const std::size_t cap = limit + 1;
  if (out.capacity() < cap)
    out.reserve(std::min(cap, std::max<std::size_t>(65536, out.size() * 2)));
}

}  // namespace

std::optional<std::string> gunzip_capped(std::string_view data, std::size_t limit) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept gzip framing only.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (true) {
    grow_within(out, limit);
    // The string may hold more capacity than was asked for, hence the second bound. The room is at
    // least one byte, because the loop ends as soon as the output passes the limit.
    const std::size_t room = std::min(out.capacity(), limit + 1) - out.size();
    const std::size_t at = out.size();
    out.resize(at + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    // Cuts the string back to the bytes inflate really wrote, so its size can be tested against
    // the limit.
    out.resize(at + (room - z.avail_out));
    if (out.size() > limit) break;
    if (rc == Z_STREAM_END) {
      // Another member may follow; trailing zero padding is allowed.
      std::string_view rest(reinterpret_cast<const char*>(z.next_in), z.avail_in);
      if (rest.find_first_not_of('\0') == std::string_view::npos) break;
      if (!has_gzip_magic(rest) || inflateReset(&z) != Z_OK) {
        rc = Z_DATA_ERROR;
        break;
      }
      // The reset keeps the input position, so the next member is appended to the same output.
      continue;
    }
    if (rc != Z_OK) break;  // damaged, or truncated (Z_BUF_ERROR: no progress possible)
  }
  inflateEnd(&z);
  // The stream can end in the very call that passes the limit, so both conditions are tested.
  if (out.size() > limit || rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> _get_text(net::HttpClient& session, const std::string& url,
                                     double timeout) {
  net::Request req;
  req.url = url;
  req.redirects = net::Redirects::follow;
  // The extra byte leaves room for a body of exactly MAX_GUNZIP bytes; one that reaches the cap is
  // refused by the size check below.
  req.body_cap = MAX_GUNZIP + 1;
  req.timeout(timeout);
  const net::Response res = session.fetch(req);
  if (!res.ok() || res.status != 200 || res.body.size() > MAX_GUNZIP) return std::nullopt;
  // Gzip documents are recognised by their magic bytes rather than their ".gz" name:
  // a ".gz" file served with Content-Encoding gzip arrives already decompressed and
  // is read as text.
  if (has_gzip_magic(res.body)) {
    auto raw = gunzip_capped(res.body, MAX_GUNZIP);
    if (!raw) return std::nullopt;
    return net::utf8_lossy(*raw);
  }
  if (res.body.empty()) return std::nullopt;
  return res.text();
}

std::vector<std::string> _sitemaps_from_robots(net::HttpClient& session, std::string_view root,
                                               double timeout) {
  std::vector<std::string> out;
  const auto text = _get_text(session, std::string(root) + "/robots.txt", timeout);
  if (!text) return out;
  // Compiled once. The capture stops at white space, so "Sitemap: /a.xml # main" yields "/a.xml".
  static const support::Regex pattern("^\\s*sitemap\\s*:\\s*(\\S+)",
                                      support::RegexOptions::caseless);
  for_each_line(*text, [&](std::string_view line) {
    try {
      if (auto m = pattern.first_match(line); m && m->groups.at(1)) {
        out.emplace_back(*m->groups[1]);
      }
    } catch (const support::RegexError&) {
      // A line the engine cannot match within its limits declares nothing.
    }
  });
  return out;
}

RobotsGroups _parse_robots_blocks(std::string_view text) {
  RobotsGroups groups;
  std::vector<std::string> current;  // user agents of the group being read
  bool has_rule = false;
  for_each_line(text, [&](std::string_view line) {
    line = support::trim_space(line.substr(0, line.find('#')));
    const auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) return;
    const std::string field = support::lower_ascii(support::trim_space(line.substr(0, colon)));
    const std::string_view value = support::trim_space(line.substr(colon + 1));
    if (field == "user-agent") {
      // An agent line after a rule opens a new group, while agent lines in a row share one. With
      // agents A and B, "Disallow: /x", then agent C, the value goes to A and B, and C starts
      // empty.
      if (has_rule) {
        current.clear();
        has_rule = false;
      }
      std::string agent = support::lower_ascii(value);
      // The entry exists even if no Disallow follows, which keeps this agent from falling back to
      // "*". An agent named again later adds to its earlier values.
      groups.try_emplace(agent);
      current.push_back(std::move(agent));
    } else if (field == "disallow") {
      has_rule = true;
      for (const auto& agent : current) groups[agent].emplace_back(value);
    } else if (field == "allow") {
      // The value is not kept, but the rule still closes the list of agents.
      has_rule = true;
    }
  });
  return groups;
}

bool _is_blocked(const RobotsGroups& groups, std::string_view bot) {
  auto it = groups.find(support::lower_ascii(bot));
  // "*" is consulted only when the robot has no entry of its own, even an empty one. A value such
  // as "/private" does not block.
  if (it == groups.end()) it = groups.find("*");
  if (it == groups.end()) return false;
  return std::find(it->second.begin(), it->second.end(), "/") != it->second.end();
}

}  // namespace vellumkit::audit
