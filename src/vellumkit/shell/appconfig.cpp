/*
 * Overlays the JSON settings file on a built-in table and gives callers a fresh copy. get() is the
 * single reader: save() merges into its result and writes the whole back, while the other getters
 * pull one key from it and check the type themselves, since the overlay checks none. Nothing is
 * cached, so an edit to the file shows at the next call.
 */
#include "vellumkit/shell/appconfig.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vellumkit/shell/paths.h"
#include "vellumkit/support/fs.h"
#include "vellumkit/support/text.h"

namespace vellumkit::appconfig {

const json& DEFAULT() {
  static const json defaults = [] {
    json d = json::object();
    d["rate"] = 2.0;
    d["workers"] = 5;
    d["render"] = false;
    d["image_weights"] = false;
    d["check_external"] = false;
    d["ua_select"] = "";
    d["ua_custom"] = "";
    d["max_pages"] = 0;
    d["max_depth"] = -1;
    d["exclude"] = json::array();
    d["include"] = json::array();
    d["bo_url"] = "";
    d["lang"] = "fr";
    d["deliver_map"] = json::object();
    return d;
  }();
  return defaults;
}

std::string bo_base() {
  const json settings = get();
  const auto it = settings.find("bo_url");
  std::string base = it != settings.end() && it->is_string()
                         ? std::string(support::trim_space(it->get<std::string>()))
                         : "";
  // Tested after trimming, so a setting made of spaces also gives the built-in base.
  if (base.empty()) base = VK_ACCOUNT_BASE;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::filesystem::path _file() {
  return shell::app_base() / "config.json";
}

json get() {
  json out = DEFAULT();
  auto text = support::read_file(_file());
  // Depth is measured on the raw text, so an over-nested file is refused before any value is
  // built.
  if (!text || support::json_nesting_depth(*text) > support::MAX_JSON_DEPTH) return out;
  json file = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!file.is_object()) return out;
  // The overlay is one level deep: a deliver_map in the file replaces the default object whole,
  // and a null replaces a default too.
  for (auto& [key, value] : file.items()) out[key] = value;
  return out;
}

json save(const json& changes) {
  if (!changes.is_object()) throw std::invalid_argument("réglages : objet JSON attendu");
  json merged = get();
  const json& defaults = DEFAULT();
  for (auto& [key, value] : changes.items()) {
    // Unknown keys in `changes` are dropped without an error, but extra keys already in the file
    // survive, because `merged` starts from get().
    if (defaults.contains(key)) merged[key] = value;
  }
  const auto path = _file();
  std::error_code ec;
  // The error code is not looked at: if the folder is still missing, the write below fails and
  // reports it.
  std::filesystem::create_directories(path.parent_path(), ec);
  support::write_file_atomic(path, support::dump_json(merged));
  return merged;
}

double crawl_rate() {
  const json v = get()["rate"];
  if (!v.is_number()) return 2.0;
  const double rate = v.get<double>();
  // Only zero and non-finite values give the default; the rest is clamped, so -3 gives 0.1 and 500
  // gives 100.0.
  if (rate == 0 || !std::isfinite(rate)) return 2.0;
  return std::clamp(rate, MIN_RATE, MAX_RATE);
}

int crawl_workers() {
  const json v = get()["workers"];
  if (!v.is_number()) return 5;
  const double workers = v.get<double>();
  if (workers == 0 || !std::isfinite(workers)) return 5;
  // Clamped as a double before the cast, so a huge value cannot overflow int. The cast truncates:
  // 3.9 gives 3, while 0.4 is first raised to 1.
  return static_cast<int>(std::clamp(workers, 1.0, static_cast<double>(MAX_WORKERS)));
}

std::vector<std::string> ip_services() {
  json cfg = get();
  std::vector<std::string> out;
  // A list in the file wins even when it is empty or holds no usable text; the built-in services
  // serve only when the key is absent or not an array.
  if (auto it = cfg.find("ip_services"); it != cfg.end() && it->is_array()) {
    for (const auto& v : *it) {
      if (v.is_string() && !v.get<std::string>().empty()) out.push_back(v.get<std::string>());
    }
    return out;
  }
  return {"https://api.ipify.org", "https://ifconfig.me/ip", "https://icanhazip.com"};
}

}  // namespace vellumkit::appconfig
