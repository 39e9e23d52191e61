// Resolution of plain references without libcurl.
//
// Most links of real pages are plain: a path, query and fragment made of characters
// that libcurl's parser keeps as they are, no "." or ".." segment, and (for absolute
// references) an http or https URL whose host is a plain name or a dotted IPv4
// address. For those, resolving is joining text, and the result is the one libcurl
// gives; everything else goes to libcurl (UrlResolver in url.h decides).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumkit::support::detail {

// A base URL in libcurl's output form, split for joining: scheme and authority, the
// path (starting with "/"), the query with its "?" (or nothing). No fragment.
struct PlainBase {
  std::string text;  // the whole base
  std::size_t origin_end = 0;
  std::size_t path_end = 0;
};

// The base split, nullopt when it is not a plain http or https URL.
std::optional<PlainBase> plain_base(std::string_view url);

// The reference resolved against the base when it is plain, nullopt when it needs
// the full resolver. An empty reference gives the base.
std::optional<std::string> resolve_plain(const PlainBase& base, std::string_view reference);

}  // namespace vellumkit::support::detail
