/*
 * Replaces installed files from a second process and clears up afterwards. Control goes from
 * appliquer_maj, which supplies the application's folder and starter, to relais_principal: the
 * arguments are read, the journal is opened, the old process is waited for, the files are replaced
 * and the program is started again. Replacement comes only after the wait, because the running
 * application may still hold its files. Programs are swapped through ".neuf" and ".ancien" names
 * beside them, and nettoyer_residus deletes what remains of those.
 */
#include "vellumkit/update/relay.h"

#include <signal.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "vellumkit/shell/paths.h"
#include "vellumkit/support/clock.h"
#include "vellumkit/support/process.h"
#include "vellumkit/update/maj.h"

namespace vellumkit::update {

namespace fs = std::filesystem;

namespace {

struct RelayArgs {
  std::string source, cible, pid;
  bool sans_relance = false;
};

// Unknown words are ignored, and so is an option that comes last without its value; a repeated
// option keeps its last value. {"--source", "/a", "--cible"} gives source "/a" and an empty cible,
// which relais_principal answers with 2.
RelayArgs read_args(const std::vector<std::string>& args) {
  RelayArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--source" && has_value) {
      out.source = args[++i];
    } else if (a == "--cible" && has_value) {
      out.cible = args[++i];
    } else if (a == "--pid" && has_value) {
      out.pid = args[++i];
    } else if (a == "--sans-relance") {
      out.sans_relance = true;
    }
  }
  return out;
}

std::string local_stamp() {
  return support::local_time_text("%Y-%m-%d %H:%M:%S");
}

bool process_alive(pid_t pid) {
  // Signal 0 delivers nothing and only tests that the process exists; EPERM means it exists but
  // may not be signalled.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Waits for the application to end, up to the limit; then 0.4 s more so that
// the system lets go of its files.
void wait_for_exit(const std::string& pid_text, std::chrono::milliseconds limit) {
  pid_t pid = 0;
  try {
    pid = static_cast<pid_t>(std::stol(pid_text));
  } catch (...) {
    // A pid that is not a number ends the wait at once, and the replacement goes ahead.
    return;
  }
  // For kill, 0 and negative numbers mean process groups, so they must not reach process_alive.
  if (pid <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_alive(pid)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool is_program(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == ".exe";
}

// New bytes first, then the old program moves aside, then the new one takes
// its name; if that last step fails the old one is put back.
void swap_program(const fs::path& file, const fs::path& dest, const FileOps& ops) {
  const fs::path neuf = dest.string() + ".neuf";
  const fs::path ancien = dest.string() + ".ancien";
  // A copy that fails here leaves dest untouched; with the real operations a retry overwrites the
  // partial ".neuf".
  ops.copy(file, neuf);
  try {
    ops.remove(ancien);
  } catch (...) {
  }
  ops.rename(dest, ancien);
  try {
    ops.rename(neuf, dest);
  } catch (...) {
    ops.rename(ancien, dest);
    // Rethrown so that _remplacer counts a failed attempt and tries again.
    throw;
  }
}

std::ofstream open_journal(const fs::path& target, const fs::path& app_base) {
  const fs::path dir = dossier_inscriptible(target) ? target : app_base;
  return std::ofstream(dir / "maj.log", std::ios::app | std::ios::binary);
}

}  // namespace

FileOps real_file_ops() {
  FileOps ops;
  ops.copy = [](const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // The installed file keeps the modification time of the package's file, not the time of the
    // update.
    fs::last_write_time(to, fs::last_write_time(from));
  };
  ops.rename = [](const fs::path& from, const fs::path& to) { fs::rename(from, to); };
  ops.remove = [](const fs::path& path) {
    // The error goes into ec and is dropped, so a missing ".ancien" does not stop a swap.
    std::error_code ec;
    fs::remove(path, ec);
  };
  return ops;
}

// Relative paths are kept: source/a/b.txt goes to target/a/b.txt. Target files that the package
// lacks stay in place. A file that fails at every attempt gets an ECHEC line, and the walk goes on
// with the next one.
int _remplacer(const fs::path& source, const fs::path& target, std::ostream& journal,
               const RelayOptions& options) {
  int replaced = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const fs::path rel = fs::relative(it->path(), source);
    const fs::path dest = target / rel;
    std::string error;
    bool done = false;
    for (int attempt = 1; attempt <= options.tentatives && !done; ++attempt) {
      try {
        fs::create_directories(dest.parent_path());
        if (fs::exists(dest) && is_program(dest)) {
          swap_program(it->path(), dest, options.ops);
        } else {
          options.ops.copy(it->path(), dest);
        }
        done = true;
      } catch (const std::exception& e) {
        error = e.what();
        // There is no pause after the last attempt: with the default 30 attempts and 1 s, a stuck
        // file costs 29 s of pauses.
        if (attempt < options.tentatives) std::this_thread::sleep_for(options.pause);
      }
    }
    if (done) {
      ++replaced;
    } else {
      journal << "ECHEC " << rel.generic_string() << " : " << error << "\n";
    }
  }
  return replaced;
}

// The status is 0 even when some files failed; the journal holds those failures and the count.
int relais_principal(const std::vector<std::string>& args, const RelayOptions& options) {
  const RelayArgs a = read_args(args);
  std::error_code ec;
  if (a.source.empty() || a.cible.empty() || !fs::exists(a.source, ec)) return 2;
  const fs::path source(a.source), cible(a.cible);
  std::ofstream journal = open_journal(cible, options.app_base);
  journal << "--- " << local_stamp() << " maj " << source.filename().string() << " → "
          << cible.string() << "\n";
  // The wait below can last a minute by default, so the heading is written out first.
  journal.flush();
  if (!a.pid.empty()) wait_for_exit(a.pid, options.attente_max);
  const int n = _remplacer(source, cible, journal, options);
  journal << n << " fichier(s) remplacé(s)\n";
  journal.flush();
  if (!a.sans_relance && options.relancer) {
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Starts the program in the target that has the relay's own file name, not the copy now
    // running.
    const fs::path program = cible / self.filename();
    options.relancer({program.string()}, cible);
  }
  return 0;
}

int appliquer_maj(const std::vector<std::string>& args) {
  RelayOptions options;
  options.app_base = shell::app_base();
  options.relancer = [](const std::vector<std::string>& argv, const fs::path& cwd) {
    return support::spawn_detached(argv, cwd.string());
  };
  return relais_principal(args, options);
}

// An empty installation path gives no walk, but the waiting area is still removed.
void nettoyer_residus(const fs::path& installation, const fs::path& attente) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  if (installation.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  for (fs::recursive_directory_iterator it(installation, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Paths are gathered first and deleted after the walk, so the iterator does not cross folders
    // that are changing.
    if (name.ends_with(".ancien") || name.ends_with(".neuf")) leftovers.push_back(it->path());
  }
  for (const auto& p : leftovers) fs::remove(p, ec);
  fs::remove_all(attente, ec);
}

void nettoyer_residus_en_fond() {
  try {
    std::thread([] {
      // An exception leaving a thread's function would end the whole application. The outer try
      // covers a thread that cannot be started.
      try {
        // Where no file update can run (a shared system folder, for one), the
        // installation folder holds none of ours: only the waiting area goes.
        const fs::path installation = disponible() ? dossier_app() : fs::path();
        nettoyer_residus(installation, shell::app_base() / "maj");
      } catch (...) {
      }
    }).detach();
  } catch (...) {
  }
}

}  // namespace vellumkit::update
