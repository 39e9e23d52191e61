/*
 * Finds, fetches, proves and unpacks an application update, then hands over to a relay program.
 * The manifest supplies the version, package address and token; preparer turns them into an
 * unpacked staging folder, and appliquer starts the relay found there. Addresses are checked
 * against the configured base before being routed and requested. Expected failures come back as
 * JSON with "ok" false, while an unreadable manifest counts as an empty one.
 */
#include "vellumkit/update/maj.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "vellumkit/shell/paths.h"
#include "vellumkit/support/http_call.h"
#include "vellumkit/support/outside_json.h"
#include "vellumkit/support/process.h"
#include "vellumkit/update/archive.h"
#include "vellumkit/update/version.h"

namespace vellumkit::update {

namespace fs = std::filesystem;

namespace {

// The failure shape shared by preparer and appliquer: callers test "ok" and show "erreur".
json refus(const std::string& message) {
  return {{"ok", false}, {"erreur", message}};
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Scheme and host as libcurl will connect to them, lower-cased; empty when unparsable.
std::pair<std::string, std::string> scheme_and_host(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  // curl_url_get allocates the string it returns, so it is copied and then given back with
  // curl_free. A part that cannot be read becomes "".
  auto part = [&u](CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, 0) != CURLUE_OK || !value) return std::string();
    std::string out = value;
    curl_free(value);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  return {part(CURLUPART_SCHEME), part(CURLUPART_HOST)};
}

// Missing and null both give "", and a value of another type gives its JSON text: a version
// written as the number 12 reads as "12".
std::string text_field(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

MajConfig config_application() {
  MajConfig cfg;
  cfg.base = VK_UPDATE_BASE;
  cfg.installation = dossier_app();
  cfg.app_base = shell::app_base();
  // Runs the test at each call rather than storing its result, so a change in folder rights is
  // noticed.
  cfg.possible = [] { return update::disponible(); };
  cfg.lancer = [](const std::vector<std::string>& argv) { return support::spawn_detached(argv); };
  return cfg;
}

bool disponible() {
#ifdef _WIN32
  return shell::is_installed_build() && dossier_inscriptible(dossier_app());
#else
  return false;
#endif
}

fs::path dossier_app() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path(ec) : exe.parent_path();
}

bool dossier_inscriptible(const fs::path& dir) {
  const fs::path probe = dir / ".maj_test";
  {
    std::ofstream out(probe, std::ios::binary);
    if (!out || !(out << "ok")) return false;
  }
  std::error_code ec;
  fs::remove(probe, ec);
  return true;
}

bool url_autorisee(const std::string& url, const std::string& allowed_base) {
  const auto [scheme, host] = scheme_and_host(url);
  const auto [base_scheme, base_host] = scheme_and_host(allowed_base);
  // Compares parsed hosts for equality, so a longer host that merely begins with the base's host
  // is refused. Two unparsable URLs do not match either, because both schemes must be "https".
  return scheme == "https" && base_scheme == "https" && !host.empty() && host == base_host;
}

json Maj::manifeste() const {
  support::HttpCall call;
  call.url = cfg_.route(cfg_.base + "/" + MANIFESTE);
  call.headers = {{"User-Agent", UA}};
  call.timeout_s = TIMEOUT_S;
  call.max_bytes = TAILLE_MAX_MANIFESTE;
  // Tests the address before routing, as the route may lead to a local test server. Nothing has
  // been sent at this point.
  if (!url_autorisee(cfg_.base + "/" + MANIFESTE, cfg_.base)) return json::object();
  const auto answer = support::http_call(call);
  // Each failure gives an empty object, which callers read as a version of "" and so as no update.
  if (!answer.ok || answer.status != 200) return json::object();
  auto parsed = support::parse_outside_json(answer.body);
  return parsed && parsed->is_object() ? *parsed : json::object();
}

json Maj::etat() const {
  const bool possible = disponible();
  const json m = manifeste();
  const std::string installee = version_installee();
  const std::string dispo = text_field(m, "version");
  json out = json::object();
  out["possible"] = possible;
  out["version_installee"] = installee;
  out["version_dispo"] = dispo.empty() ? json(nullptr) : json(dispo);
  // The empty test comes first, so plus_recente is not asked about a version the manifest lacks.
  out["plus_recente"] = !dispo.empty() && plus_recente(dispo, installee);
  const auto taille = m.find("taille");
  out["taille"] = taille != m.end() && taille->is_number_integer() ? *taille : json(0);
  out["notes"] = text_field(m, "notes");
  return out;
}

bool Maj::_telecharger(const std::string& url, const fs::path& destination) const {
  if (!url_autorisee(url, cfg_.base)) return false;
  support::HttpCall call;
  call.url = cfg_.route(url);
  call.headers = {{"User-Agent", UA}};
  call.timeout_s = TIMEOUT_S;
  call.max_bytes = TAILLE_MAX_PAQUET;
  const auto answer = support::http_call_to_file(call, destination);
  return answer.ok && answer.status == 200;
}

bool Maj::_verifier(const fs::path& paquet, const std::string& jeton,
                    const std::string& version) const {
  return fichier_signe(paquet, jeton, version, cfg_.cle, cfg_.now());
}

// Goes from manifest to staging folder in a fixed order: compare versions, download, verify,
// unpack. The package is opened only after _verifier accepts it, and a refusal at either the
// download or the verification removes the zip.
json Maj::preparer() const {
  if (!disponible()) return refus("Mise à jour par fichiers indisponible sur cette installation.");
  const json m = manifeste();
  const std::string version = text_field(m, "version");
  if (version.empty() || !plus_recente(version, version_installee())) {
    return refus("Aucune version plus récente.");
  }
  std::string url = text_field(m, "paquet");
  // A package not starting with "http" is relative to the base: "/a/b.zip" loses its leading slash
  // and is joined as base + "/a/b.zip". An absolute one still has to pass the host check in
  // _telecharger.
  if (!url.starts_with("http")) {
    while (!url.empty() && url.front() == '/') url.erase(0, 1);
    url = cfg_.base + "/" + url;
  }
  std::error_code ec;
  fs::create_directories(attente(), ec);
  // The version names files and a folder: it must stay one plain component.
  if (version.find_first_of("/\\") != std::string::npos || version == "." || version == "..") {
    return refus("Téléchargement impossible.");
  }
  const fs::path zip = attente() / ("paquet-" + version + ".zip");
  if (!_telecharger(url, zip)) {
    fs::remove(zip, ec);
    return refus("Téléchargement impossible.");
  }
  if (!_verifier(zip, text_field(m, "sig"), version)) {
    fs::remove(zip, ec);
    return refus("Paquet refusé : signature ou empreinte invalide.");
  }
  const fs::path staging = attente() / version;
  json out;
  try {
    // Clears what an earlier attempt at the same version left, so that old files do not mix with
    // the new package.
    remove_quietly(staging);
    fs::create_directories(staging);
    deballer_zip(zip, staging);
    out = {{"ok", true}, {"version", version}, {"staging", staging.string()}};
  } catch (const std::exception& e) {
    remove_quietly(staging);
    out = refus(std::string("Archive illisible : ") + e.what());
  }
  // Reached after success and after a failed unpacking alike: from here on only the staging folder
  // matters.
  fs::remove(zip, ec);
  return out;
}

json Maj::appliquer() const {
  json prepared = preparer();
  if (!prepared.value("ok", false)) return prepared;
  const fs::path staging = prepared["staging"].get<std::string>();
  std::error_code ec;
  const fs::path running = fs::read_symlink("/proc/self/exe", ec);
  // The relay is the new copy of the running program, looked up in the staging folder under the
  // same file name. A package without it cannot be applied.
  const fs::path relay = staging / running.filename();
  if (ec || !fs::is_regular_file(relay, ec))
    return refus("Le paquet ne contient pas l'exécutable.");
  // The relay gets the unpacked files as source, the installation folder as target, and this
  // process's id.
  const std::vector<std::string> argv = {
      relay.string(), "--appliquer-maj",          "--source", staging.string(),
      "--cible",      cfg_.installation.string(), "--pid",    std::to_string(::getpid())};
  // Reset so that a launcher failing without setting errno yields the generic reason rather than
  // an older, unrelated error.
  errno = 0;
  if (!cfg_.lancer || !cfg_.lancer(argv)) {
    const std::string why = errno ? std::strerror(errno) : "démarrage refusé";
    return refus("Lancement du relais impossible : " + why);
  }
  return {{"ok", true}, {"version", prepared["version"]}};
}

}  // namespace vellumkit::update
