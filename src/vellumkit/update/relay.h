// The update relay: a separate run of the application's executable, started
// from the waiting area, that waits for the application to end, replaces the
// installed files with the unpacked package, and starts the new version.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vellumkit::update {

// File operations of the replacement (tests make some of them fail).
struct FileOps {
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> copy;
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<void(const std::filesystem::path& path)> remove;
};
FileOps real_file_ops();

struct RelayOptions {
  int tentatives = 30;                           // attempts per file
  std::chrono::milliseconds pause{1000};         // between two attempts
  std::chrono::milliseconds attente_max{60000};  // longest wait for the application
  FileOps ops = real_file_ops();
  // Starts the new version: argument vector and working folder.
  std::function<bool(const std::vector<std::string>&, const std::filesystem::path&)> relancer;
  std::filesystem::path app_base;  // journal folder when the target is not writable
};

// `--appliquer-maj` of the command line: the relay with the application's options.
int appliquer_maj(const std::vector<std::string>& args);

// The relay; returns the exit status (2 without --source/--cible or a missing source).
int relais_principal(const std::vector<std::string>& args, const RelayOptions& options);

// Replaces every file of `source` under `target`; returns how many were replaced.
int _remplacer(const std::filesystem::path& source, const std::filesystem::path& target,
               std::ostream& journal, const RelayOptions& options);

// Start-up clean-up: every "*.ancien" and "*.neuf" under the installation
// folder, then the waiting area; failures ignored.
void nettoyer_residus(const std::filesystem::path& installation,
                      const std::filesystem::path& attente);
// The same for the running application, in a background thread.
void nettoyer_residus_en_fond();

}  // namespace vellumkit::update
