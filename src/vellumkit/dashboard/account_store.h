// Where the account credential (`key`, `device_id`) is kept: the desktop's
// secret store when one answers, otherwise a file of the app base folder that
// only its owner may read. The credential never goes to a log or a reply.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellumkit::dashboard {

struct Credential {
  std::string key;
  std::string device_id;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<Credential> load() = 0;
  // Throws std::runtime_error (without the credential in its text) on failure.
  virtual void save(const Credential& credential) = 0;
};

// "account.json" written with mode 0600 (atomically, never readable by others).
class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path file) : file_(std::move(file)) {}
  std::optional<Credential> load() override;
  void save(const Credential& credential) override;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// The secret store of the desktop when this build has one and it answers,
// else the file "account.json" of the app base.
std::unique_ptr<CredentialStore> default_credential_store();
// The same, chosen at its first use rather than at once.
std::unique_ptr<CredentialStore> lazy_default_store();

}  // namespace vellumkit::dashboard
