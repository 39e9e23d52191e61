/*
 * Loads and saves the account credential through one interface, backed either by the desktop's
 * secret store or by a JSON file. The file version writes a temporary file, syncs it and renames
 * it over the target, so a reader finds the old content or the new, not a partial mix. The lazy
 * version puts off the choice of backend until the first load or save.
 */
#include "vellumkit/dashboard/account_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>

#include "vellumkit/dashboard/secret_service.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/support/fs.h"
#include "vellumkit/support/outside_json.h"

namespace vellumkit::dashboard {

namespace fs = std::filesystem;

namespace {

std::string text_field(const json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

// write() may accept fewer bytes than asked, so the loop goes on from the offset reached until
// everything is written.
void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) throw std::runtime_error("identifiants du compte : écriture impossible");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<Credential> FileCredentialStore::load() {
  const auto text = support::read_file(file_);
  if (!text) return std::nullopt;
  const auto record = support::parse_outside_json(*text);
  // A file that does not decode to an object reads as no credential. An object with a missing or
  // non-text field still gives a Credential, with that field empty.
  if (!record || !record->is_object()) return std::nullopt;
  return Credential{text_field(*record, "key"), text_field(*record, "device_id")};
}

void FileCredentialStore::save(const Credential& credential) {
  std::error_code ec;
  // The error code is not checked here because a folder that could not be created makes the open()
  // below fail, and that is reported.
  fs::create_directories(file_.parent_path(), ec);
  // The temporary file sits next to the target because a rename is atomic only within one
  // filesystem. The random part keeps concurrent saves apart, and O_EXCL refuses a name that
  // already exists.
  const fs::path tmp = file_.string() + "." + support::random_token(8) + ".tmp";
  // Created 0600 from the start: the secret is never readable by others, not
  // even for a moment.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("identifiants du compte : écriture impossible");
  try {
    write_all(fd, json{{"key", credential.key}, {"device_id", credential.device_id}}.dump());
    // The data is synced before the rename so that, after a crash, the final name does not point
    // to content that never reached the disk.
    if (::fsync(fd) != 0) throw std::runtime_error("identifiants du compte : écriture impossible");
  } catch (...) {
    ::close(fd);
    fs::remove(tmp, ec);
    throw;
  }
  ::close(fd);
  fs::rename(tmp, file_, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("identifiants du compte : écriture impossible");
  }
}

std::unique_ptr<CredentialStore> default_credential_store() {
  if (auto secret = secret_service_store()) return secret;
  return std::make_unique<FileCredentialStore>(shell::app_base() / "account.json");
}

namespace {

class LazyStore final : public CredentialStore {
 public:
  std::optional<Credential> load() override { return store().load(); }
  void save(const Credential& credential) override { store().save(credential); }

 private:
  CredentialStore& store() {
    // Concurrent first calls wait here for a single choice of backend. If that choice throws, the
    // flag stays unset and the next call tries again.
    std::call_once(once_, [this] { store_ = default_credential_store(); });
    return *store_;
  }
  std::once_flag once_;
  std::unique_ptr<CredentialStore> store_;
};

}  // namespace

std::unique_ptr<CredentialStore> lazy_default_store() {
  return std::make_unique<LazyStore>();
}

}  // namespace vellumkit::dashboard
