// The file update of an installed application: reads the maker's manifest,
// downloads the package of changed files from the built-in update host only,
// proves it with the maker's signed token, unpacks it into the waiting area
// (app base / "maj") and starts the relay that replaces the files once the
// application has ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vellumkit/support/json.h"
#include "vellumkit/update/token.h"

namespace vellumkit::update {

inline constexpr const char* UA = "SEO-Quandrelix-Updater";
inline constexpr double TIMEOUT_S = 30.0;
inline constexpr std::size_t TAILLE_MAX_PAQUET = 209715200;  // 200 MiB
inline constexpr std::size_t TAILLE_MAX_MANIFESTE = 1048576;
inline constexpr const char* MANIFESTE = "maj-windows.json";

// Where the update's requests really go: the URL itself, except in tests,
// which send the allowed HTTPS host to a local server.
using UrlRoute = std::function<std::string(const std::string& url)>;

struct MajConfig {
  std::string base;  // update base folder URL (HTTPS, built-in host); build constant
  PublicKey cle = cle_publique();
  std::filesystem::path installation;  // folder of the running executable
  std::filesystem::path app_base;      // holds the waiting area "maj"
  std::function<bool()> possible;      // a file update can be applied here
  UrlRoute route = [](const std::string& url) { return url; };
  std::function<bool(const std::vector<std::string>&)> lancer;  // starts the relay detached
  std::function<std::int64_t()> now = unix_now;
};

// The configuration of the running application.
MajConfig config_application();

// True only on Windows, in an installed build, with a writable installation folder.
bool disponible();
// The folder of the running executable.
std::filesystem::path dossier_app();
// Writes and deletes ".maj_test" in `dir`.
bool dossier_inscriptible(const std::filesystem::path& dir);
// Whether the URL is HTTPS on exactly the host of `allowed_base` (also HTTPS).
bool url_autorisee(const std::string& url, const std::string& allowed_base);

class Maj {
 public:
  explicit Maj(MajConfig config) : cfg_(std::move(config)) {}

  bool disponible() const { return cfg_.possible && cfg_.possible(); }
  const std::filesystem::path& dossier_app() const { return cfg_.installation; }
  json manifeste() const;
  json etat() const;
  json preparer() const;
  json appliquer() const;

  bool _telecharger(const std::string& url, const std::filesystem::path& destination) const;
  bool _verifier(const std::filesystem::path& paquet, const std::string& jeton,
                 const std::string& version) const;

 private:
  std::filesystem::path attente() const { return cfg_.app_base / "maj"; }
  MajConfig cfg_;
};

}  // namespace vellumkit::update
