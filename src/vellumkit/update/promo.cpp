/*
 * Supplies promotional content and update offers from remote services, and downloads and starts
 * installers. Promotional content is refreshed by a detached thread while callers get the last
 * known value or the built-in default; the offer is fetched in the calling thread. Both are cached
 * with a time limit in a State shared with that thread, and its mutex is released during requests.
 * An installer is started only after its host and its signed token have been accepted.
 */
#include "vellumkit/update/promo.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "vellumkit/shell/appconfig.h"
#include "vellumkit/support/http_call.h"
#include "vellumkit/support/outside_json.h"
#include "vellumkit/support/process.h"
#include "vellumkit/support/text.h"
#include "vellumkit/update/version.h"

namespace vellumkit::update {

namespace fs = std::filesystem;

namespace {

constexpr double PROMO_TIMEOUT_S = 3.0;
constexpr double OFFER_TIMEOUT_S = 4.0;
constexpr double INSTALLER_TIMEOUT_S = 60.0;
// 2147483648 bytes, or 2 GiB. The shift is done in std::size_t because the value does not fit a
// 32-bit int.
constexpr std::size_t INSTALLER_MAX_BYTES = std::size_t{1} << 31;

struct Cached {
  std::optional<json> value;
  std::optional<double> at;
  // A date alone is not enough: a failed first refresh sets "at" without a value, and get_promo
  // must not dereference an empty one.
  bool fresh(double now) const { return value && at && now - *at < CACHE_TTL_S; }
};

std::string site(const std::string& path) {
  return std::string(VK_MAKER_SITE) + path;
}

std::optional<json> get_json(const PromoConfig& cfg, const std::string& url, double timeout) {
  support::HttpCall call;
  call.url = cfg.route(url);
  call.headers = {{"User-Agent", user_agent()}, {"Accept", "application/json"}};
  call.timeout_s = timeout;
  // The same limit bounds the request as a whole, so a slow answer cannot hold the caller much
  // longer than the given time.
  call.total_timeout_s = timeout;
  const auto answer = support::http_call(call);
  if (!answer.ok || answer.status != 200) return std::nullopt;
  return support::parse_outside_json(answer.body);
}

// Stricter than a dump of the value: a number, null or missing field gives "".
std::string text_of(const json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string percent_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 valid for isalnum and for the table index. "1+b 2"
  // becomes "1%2Bb%202": "+" is 0x2B and the space 0x20.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The extension of the URL's path, lower-cased, when it is "." and 1 to 8
// letters or digits; otherwise ".exe" on Windows and nothing elsewhere.
std::string installer_extension(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto scheme = path.find("://");
  const auto slash = path.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  // Drops the host, whose own dots would otherwise pass for an extension when the URL has no path.
  path = slash == std::string::npos ? "" : path.substr(slash);
  const auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool good = ext.size() >= 2 && ext.size() <= 9;
  // The last dot may belong to a folder: "/v1.2/setup" gives ".2/setup", whose length of 8 fits
  // but whose slash is refused here.
  for (std::size_t i = 1; good && i < ext.size(); ++i) {
    good = std::isalnum(static_cast<unsigned char>(ext[i])) != 0;
  }
#ifdef _WIN32
  return good ? ext : ".exe";
#else
  return good ? ext : "";
#endif
}

bool start_installer(const fs::path& file) {
  std::error_code ec;
  // A downloaded file usually lacks the execute bits, without which a direct start fails on Unix.
  // An error is ignored, as the desktop opener below remains to be tried.
  fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (support::spawn_detached({file.string()})) return true;
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  const auto found = support::find_on_path(opener);
  return found && support::spawn_detached({*found, file.string()});
}

}  // namespace

// Held through a shared_ptr that the refresh thread copies, so it outlives the Promos object if a
// refresh is still running. The configuration is set in the constructor and only read afterwards,
// hence without the lock.
struct Promos::State {
  PromoConfig cfg;
  std::mutex mutex;  // guards the two caches, never held across I/O
  Cached promo, offer;
  std::atomic<bool> refreshing{false};
  std::condition_variable refreshed;
};

const json& DEFAULT_PROMO() {
  // Built once, on the first call; C++ makes this initialisation wait for itself when several
  // threads arrive together.
  static const json d = [] {
    json p = json::object();
    p["id"] = "defaut-quandrelix";
    p["banner"] = {{"text",
                    "SEO Quandrelix Pro : audits illimités, rapports en marque blanche "
                    "et suivi de vos sites dans votre espace en ligne."},
                   {"cta", "Découvrir"},
                   {"url", site("/pro")},
                   {"dismissible", true}};
    p["card"] = {{"title", "Votre espace en ligne"},
                 {"body",
                  "Retrouvez vos crawls, vos scores et leur évolution depuis n'importe "
                  "quel navigateur, et demandez un crawl à distance."},
                 {"cta", "Ouvrir mon espace"},
                 {"url", site("/compte")}};
    p["loader"] = {{"tips",
                    {"Astuce : limitez la profondeur dans ⚙ sur les très gros sites.",
                     "Exportez en JSONL pour alimenter vos analyses de contenu.",
                     "Un piège de crawl ? L'app le détecte et vous propose une règle en un clic.",
                     "Le saviez-vous ? SEO Quandrelix Pro suit l'évolution du score de vos sites.",
                     "Guides et nouveautés sur le site de SEO Quandrelix."}}};
    p["footer"] = {{"text", "SEO Quandrelix — l'audit SEO qui reste sur votre machine."},
                   {"url", site("/")}};
    p["report"] = {{"title", "Aller plus loin avec SEO Quandrelix"},
                   {"body",
                    "Audits planifiés, rapports en marque blanche et suivi des scores : "
                    "découvrez l'offre Pro."},
                   {"cta", "Découvrir l'offre Pro"},
                   {"url", site("/pro")}};
    return p;
  }();
  return d;
}

// Merges one level deep. A remote banner holding only "text" keeps the default "cta" and "url",
// whereas "tips" inside "loader" is replaced as a whole list. A value that is not an object
// replaces the default section outright, and unknown keys are added.
json _merge(const json& defaults, const json& remote) {
  json out = defaults;
  if (!remote.is_object()) return out;
  for (const auto& [key, value] : remote.items()) {
    auto slot = out.find(key);
    if (slot != out.end() && slot->is_object() && value.is_object()) {
      for (const auto& [field, v] : value.items()) (*slot)[field] = v;
    } else {
      out[key] = value;
    }
  }
  return out;
}

std::string user_agent() {
  return "SEOQuandrelix/" + version_installee() + " (" + VK_MAKER_SITE + ")";
}

PromoConfig promo_config_application() {
  PromoConfig cfg;
  // The remote content's base can be changed by hand in the settings file.
  cfg.promo_base = [] {
    // Looked up at each refresh, not once at start. A blank or non-text setting falls back to the
    // maker's site.
    const json settings = appconfig::get();
    const auto it = settings.find("promo_url");
    const std::string base = it != settings.end() && it->is_string()
                                 ? std::string(support::trim_space(it->get<std::string>()))
                                 : "";
    return base.empty() ? std::string(VK_MAKER_SITE) : base;
  };
  cfg.account_base = appconfig::bo_base;
  // A build constant, unlike the two bases above, which are asked for at each use: download_update
  // compares installer hosts with this one.
  cfg.installer_base = VK_ACCOUNT_BASE;
  cfg.temp_dir = fs::temp_directory_path();
  cfg.lancer = start_installer;
  return cfg;
}

Promos::Promos(PromoConfig config) : state_(std::make_shared<State>()) {
  if (!config.clock) {
    // A steady clock, so that changing the system time neither expires the caches nor prolongs
    // them.
    config.clock = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  state_->cfg = std::move(config);
}

void Promos::_refresh_promo(const std::shared_ptr<State>& state) {
  const PromoConfig& cfg = state->cfg;
  // The request runs before the lock is taken, so get_promo can go on answering from the cache
  // meanwhile.
  const auto remote = get_json(cfg, cfg.promo_base() + "/quandrelix/promo.json", PROMO_TIMEOUT_S);
  {
    std::lock_guard lock(state->mutex);
    if (remote) {
      state->promo.value = remote->is_object() ? _merge(DEFAULT_PROMO(), *remote) : DEFAULT_PROMO();
    }
    // After a failure an earlier value therefore counts as fresh for another full period. With no
    // earlier value the cache stays stale and the next get_promo tries again.
    state->promo.at = cfg.clock();  // a failure only dates the attempt
    // Cleared under the mutex so that wait_refresh cannot miss the notification between testing
    // the flag and going to sleep.
    state->refreshing = false;
  }
  state->refreshed.notify_all();
}

json Promos::get_promo() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->promo.fresh(state_->cfg.clock())) return *state_->promo.value;
  }
  bool idle = false;
  // Only the caller that turns the flag from false to true starts a thread; the others go straight
  // to the cached value.
  if (state_->refreshing.compare_exchange_strong(idle, true)) {
    try {
      std::thread([state = state_] {
        // An exception leaving a thread function would end the whole process, so it stops here and
        // the flag is released.
        try {
          _refresh_promo(state);
        } catch (...) {
          state->refreshing = false;
          state->refreshed.notify_all();
        }
      }).detach();
    } catch (...) {
      // Starting a thread can itself throw. Left set, the flag would block later refreshes and
      // keep wait_refresh waiting.
      state_->refreshing = false;
    }
  }
  std::lock_guard lock(state_->mutex);
  return state_->promo.value ? *state_->promo.value : DEFAULT_PROMO();
}

void Promos::wait_refresh() {
  std::unique_lock lock(state_->mutex);
  state_->refreshed.wait(lock, [this] { return !state_->refreshing.load(); });
}

json Promos::get_update_info() {
  const PromoConfig& cfg = state_->cfg;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->offer.fresh(cfg.clock())) return *state_->offer.value;
  }
  const std::string current = version_installee();
  // The answer given when the service fails or sends something other than an object: no newer
  // version, nothing mandatory.
  json offer = {{"current", current}, {"latest", nullptr}, {"newer", false},
                {"url", ""},          {"notes", ""},       {"mandatory", false}};
  const auto answer = get_json(
      cfg, cfg.account_base() + "/api/update?current=" + percent_encode(current), OFFER_TIMEOUT_S);
  if (answer && answer->is_object()) {
    const std::string latest(support::trim_space(text_of(*answer, "version")));
    offer["latest"] = latest;
    offer["newer"] = !latest.empty() && plus_recente(latest, current);
    offer["url"] = text_of(*answer, "url");
    offer["notes"] = text_of(*answer, "notes");
    const auto mandatory = answer->find("mandatory");
    // Only a JSON true counts; the text "true" or the number 1 leaves the update optional.
    offer["mandatory"] =
        mandatory != answer->end() && mandatory->is_boolean() && mandatory->get<bool>();
    offer["sha256_sig"] = text_of(*answer, "sha256_sig");
  }
  std::lock_guard lock(state_->mutex);
  // Stored after a failure too, so an unreachable service is not asked again until the period has
  // passed.
  state_->offer = {offer, cfg.clock()};
  return offer;
}

// Has three outcomes: the file's path once the installer has started, nullopt when the address,
// the token or the start is refused, and an exception when the download itself fails.
std::optional<fs::path> Promos::download_update(const std::string& url, const std::string& token,
                                                const std::string& version) {
  const PromoConfig& cfg = state_->cfg;
  if (url.empty() || !url_autorisee(url, cfg.installer_base)) return std::nullopt;
  const fs::path file = cfg.temp_dir / (std::string(INSTALLER_STEM) + installer_extension(url));
  support::HttpCall call;
  call.url = cfg.route(url);
  call.headers = {{"User-Agent", user_agent()}};
  call.timeout_s = INSTALLER_TIMEOUT_S;
  call.max_bytes = INSTALLER_MAX_BYTES;
  const auto answer = support::http_call_to_file(call, file);
  std::error_code ec;
  if (!answer.ok || answer.status != 200) {
    fs::remove(file, ec);
    throw std::runtime_error(answer.ok ? "HTTP " + std::to_string(answer.status) : answer.error);
  }
  // An empty version is passed on as no expected version, rather than as a version equal to "".
  const std::optional<std::string> expected =
      version.empty() ? std::nullopt : std::optional<std::string>(version);
  if (!fichier_signe(file, token, expected, cfg.cle, cfg.now())) {
    fs::remove(file, ec);  // a tampered installer is never started
    return std::nullopt;
  }
  if (!cfg.lancer || !cfg.lancer(file)) return std::nullopt;
  return file;
}

}  // namespace vellumkit::update
