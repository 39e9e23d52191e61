/*
 * Supplies the report's branding as one JSON record merged from three layers: built-in defaults, a
 * copy fetched over HTTP and a local file, each overriding the one before. Readers do not wait for
 * the network: get_raw may start a background refresh and uses whatever remote copy is already
 * held. save writes only the local layer. state_mutex_ guards the remote copy, the time of the
 * last attempt and the counters, while refreshing_ lets one fetch run at a time.
 */
#include "vellumkit/report/branding.h"

#include <stdexcept>
#include <thread>

#include "vellumkit/shell/appconfig.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/support/fs.h"
#include "vellumkit/support/http_get.h"
#include "vellumkit/support/json.h"
#include "vellumkit/support/text.h"

namespace vellumkit::report {

namespace {

constexpr std::size_t MAX_REMOTE_BYTES = 1 << 20;
constexpr const char* COLOR_FIELDS[] = {"color1", "color2", "accent"};

bool is_color_field(const std::string& key) {
  for (const char* f : COLOR_FIELDS) {
    if (key == f) return true;
  }
  return false;
}

// The branding fields of `from` laid over `into`.
void overlay(json& into, const json& from) {
  if (!from.is_object()) return;
  // Walking the keys of the defaults leaves out unknown fields of `from`. A key that is present
  // counts even when its value is null.
  for (const auto& [key, value] : branding_defaults().items()) {
    const auto it = from.find(key);
    if (it != from.end()) into[key] = *it;
  }
}

json parse_object(const std::string& text) {
  // Depth is measured on the text before parsing, so overly nested input does not reach the
  // parser. Broken JSON yields a discarded value instead of an exception and also ends as an empty
  // object.
  if (support::json_nesting_depth(text) > support::MAX_JSON_DEPTH) return json::object();
  json v = json::parse(text, nullptr, false);
  return v.is_object() ? v : json::object();
}

json read_local(const std::filesystem::path& file) {
  const auto text = support::read_file(file);
  return text ? parse_object(*text) : json::object();
}

}  // namespace

// Doubles as the list of accepted keys: overlay and save walk it, so a field missing here is
// ignored by both.
const json& branding_defaults() {
  static const json d = {{"enabled", true},
                         {"color1", "#2b6fe6"},
                         {"color2", "#7c3aed"},
                         {"accent", "#6d5ef5"},
                         {"logo", ""},
                         {"company", ""},
                         {"hide_ads", false},
                         {"header_style", "gradient"},
                         {"report_footer", nullptr}};
  return d;
}

// Accepts "#" followed by three or six hex digits, such as #abc or #aabbcc.
bool is_color_text(const json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if ((s.size() != 4 && s.size() != 7) || s[0] != '#') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    // The cast is needed because isxdigit is undefined for negative values, which non-ASCII bytes
    // can have as plain char.
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

BrandingStore::BrandingStore(std::function<std::filesystem::path()> file,
                             std::function<std::string()> url, Clock clock)
    : file_(std::move(file)), url_(std::move(url)), clock_(std::move(clock)) {}

json BrandingStore::get_raw() {
  json out = branding_defaults();
  maybe_start_refresh();
  {
    std::lock_guard lock(state_mutex_);
    if (remote_) overlay(out, *remote_);
  }
  overlay(out, read_local(file_()));
  return out;
}

json BrandingStore::get() {
  json raw = get_raw();
  const auto it = raw.find("enabled");
  // An "enabled" value other than true turns branding off, and the caller then gets the plain
  // defaults with none of the custom values.
  if (it == raw.end() || (it->is_boolean() && it->get<bool>())) return raw;
  json off = branding_defaults();
  off["enabled"] = false;
  return off;
}

json BrandingStore::save(const json& record) {
  if (!record.is_object()) throw std::invalid_argument("corps JSON : objet attendu");
  const std::filesystem::path file = file_();
  // Starts from the file's own content, not the merged record: remote values written here would
  // override later remote changes. Fields absent from `record` keep their stored value, and a bad
  // colour such as "red" for accent becomes "#6d5ef5".
  json stored = read_local(file);
  for (const auto& [key, fallback] : branding_defaults().items()) {
    const auto it = record.find(key);
    if (it == record.end()) continue;
    stored[key] = is_color_field(key) && !is_color_text(*it) ? fallback : *it;
  }
  support::write_file_atomic(file, support::dump_json_pretty(stored));
  return get();
}

void BrandingStore::maybe_start_refresh() {
  if (url_().empty()) return;
  {
    std::lock_guard lock(state_mutex_);
    // Until a first fetch succeeds every call is due; after that, BRANDING_TTL must pass since the
    // last attempt, whether it succeeded or not.
    const bool due = !remote_ || !last_attempt_ || clock_() - *last_attempt_ > BRANDING_TTL;
    if (!due) return;
    // Counted before the thread starts, so a wait_idle called right afterwards already sees it.
    ++threads_;
  }
  // The captured pointer keeps the store alive until the detached thread ends, which requires the
  // store to be owned by a shared_ptr.
  std::thread([self = shared_from_this()] {
    self->refresh();
    std::lock_guard lock(self->state_mutex_);
    --self->threads_;
    self->idle_.notify_all();
  }).detach();
}

void BrandingStore::wait_idle() {
  std::unique_lock lock(state_mutex_);
  idle_.wait(lock, [this] { return threads_ == 0; });
}

void BrandingStore::refresh() {
  // A refresh that finds another one running gives up at once and leaves done_ unchanged.
  std::unique_lock running(refreshing_, std::try_to_lock);
  if (!running.owns_lock()) return;
  const std::string url = url_();
  std::optional<json> fetched;
  if (!url.empty()) {
    const auto answer =
        support::http_get(url, BRANDING_TIMEOUT_S, MAX_REMOTE_BYTES,
                          {"User-Agent: SEOQuandrelix", "Accept: application/json"});
    if (answer.ok && answer.status >= 200 && answer.status < 300) {
      json v = json::parse(answer.body, nullptr, false);
      if (!v.is_discarded() &&
          support::json_nesting_depth(answer.body) <= support::MAX_JSON_DEPTH) {
        fetched = v.is_object() ? v : json::object();
      }
    }
  }
  // Locked only after the request, so readers are not held up by a slow server. A failed fetch
  // keeps the previous copy, while valid JSON that is not an object has become {} and replaces it.
  std::lock_guard lock(state_mutex_);
  if (fetched) remote_ = std::move(fetched);
  last_attempt_ = clock_();
  ++done_;
}

int BrandingStore::refreshes_done() const {
  std::lock_guard lock(state_mutex_);
  return done_;
}

// File and URL are passed as functions, so they are asked for at each use rather than fixed at
// creation. A branding_url that is not a string gives an empty text, for which no refresh is
// started.
std::shared_ptr<BrandingStore> branding_store() {
  static const auto store = std::make_shared<BrandingStore>(
      [] { return shell::app_base() / "branding.json"; },
      [] {
        try {
          const json v = appconfig::get().value("branding_url", json(BRANDING_URL));
          return v.is_string() ? support::collapse_space(v.get<std::string>()) : std::string();
        } catch (const std::exception&) {
          return std::string(BRANDING_URL);
        }
      });
  return store;
}

}  // namespace vellumkit::report
