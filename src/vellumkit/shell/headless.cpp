// The headless commands: reading their command lines, their help, and the
// commands on stored runs (runs, export, compare). The crawl is in
// headless_crawl.cpp, the exports and reports in headless_output.cpp.
#include "vellumkit/shell/headless.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <set>
#include <sstream>

#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/dashboard/exports.h"
#include "vellumkit/dashboard/http_types.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/report/special.h"
#include "vellumkit/shell/headless_internal.h"
#include "vellumkit/shell/i18n.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::shell::headless {

namespace {

// Takes a headless command from its arguments to an exit status. parse turns the arguments into a
// Command, or into text to print with a status, and main hands the command to the function that
// carries it out. The commands on stored runs first resolve the project, check that the runs exist
// and only then produce output; a problem is thrown as an exception, which main turns into a
// message and status 1. Results go to the standard output, messages to the error stream.
constexpr const char* kProg = "seo-quandrelix";

// The usage text stands apart from the help because usage errors print it alone, while -h prints
// both, one after the other.
struct CommandHelp {
  const char* name;
  const char* usage;
  const char* help;
};

// Also the list of valid command names, through help_of. A new entry needs matching cases in parse
// (accepted options, expected positionals) and in main, where a name that is not tested for ends
// up in compare.
constexpr CommandHelp kCommands[] = {
    {"crawl",
     "usage: seo-quandrelix crawl [-h] [--max-pages N] [--rate R] [--workers N]\n"
     "                            [--export FORMATS] [--report RAPPORTS] [--out DOSSIER]\n"
     "                            [--lang {fr,en}]\n"
     "                            URL\n",
     "\n"
     "Explore un site sans ouvrir le tableau de bord et enregistre le run comme le tableau\n"
     "de bord (projet = domaine du site). La progression s'affiche sur la sortie d'erreur ;\n"
     "Ctrl+C arrête proprement le crawl et garde les pages déjà explorées (run reprenable\n"
     "depuis le tableau de bord).\n"
     "\n"
     "arguments positionnels :\n"
     "  URL                adresse de départ (https:// ajouté si absent)\n"
     "\n"
     "options :\n"
     "  -h, --help         afficher cette aide et quitter\n"
     "  --max-pages N      nombre maximal de pages (0 = sans limite ; défaut : 0)\n"
     "  --rate R           requêtes par seconde, de 0.1 à 100 (défaut : réglages)\n"
     "  --workers N        requêtes simultanées, de 1 à 16 (défaut : réglages)\n"
     "  --export FORMATS   exports à écrire, séparés par des virgules :\n"
     "                     csv, xlsx, jsonl, sitemap\n"
     "  --report RAPPORTS  rapports PDF à écrire, séparés par des virgules :\n"
     "                     audit, teaser, resources, semantic\n"
     "  --out DOSSIER      dossier des exports et rapports (défaut : dossier d'exports\n"
     "                     du projet)\n"
     "  --lang {fr,en}     langue des exports et rapports (défaut : réglages)\n"
     "\n"
     "Statut de sortie : 0 si le run est enregistré et les fichiers écrits, 1 sinon\n"
     "(message en clair), 2 pour une erreur d'utilisation.\n"},
    {"runs", "usage: seo-quandrelix runs [-h] [PROJET]\n",
     "\n"
     "Liste les runs enregistrés (tous les projets, ou ceux d'un projet), du plus récent au\n"
     "plus ancien.\n"
     "\n"
     "arguments positionnels :\n"
     "  PROJET             nom du projet (dossier) ou domaine du site\n"
     "\n"
     "options :\n"
     "  -h, --help         afficher cette aide et quitter\n"},
    {"export",
     "usage: seo-quandrelix export [-h] --format FORMATS [--out DOSSIER] [--lang {fr,en}]\n"
     "                             PROJET RUN\n",
     "\n"
     "Exporte un run enregistré, comme les exports du tableau de bord.\n"
     "\n"
     "arguments positionnels :\n"
     "  PROJET             nom du projet (dossier) ou domaine du site\n"
     "  RUN                identifiant du run (voir « seo-quandrelix runs »)\n"
     "\n"
     "options :\n"
     "  -h, --help         afficher cette aide et quitter\n"
     "  --format FORMATS   formats, séparés par des virgules : csv, xlsx, jsonl, sitemap\n"
     "  --out DOSSIER      dossier des exports (défaut : dossier d'exports du projet)\n"
     "  --lang {fr,en}     langue des exports (défaut : réglages)\n"},
    {"compare",
     "usage: seo-quandrelix compare [-h] [--pdf] [--out DOSSIER] [--lang {fr,en}]\n"
     "                              PROJET RUN_A RUN_B\n",
     "\n"
     "Compare deux runs d'un même site (hygiène technique avant → après) et affiche la\n"
     "comparaison en texte ; avec --pdf, écrit aussi le rapport PDF.\n"
     "\n"
     "arguments positionnels :\n"
     "  PROJET             nom du projet (dossier) ou domaine du site\n"
     "  RUN_A              run de départ (avant)\n"
     "  RUN_B              run d'arrivée (après)\n"
     "\n"
     "options :\n"
     "  -h, --help         afficher cette aide et quitter\n"
     "  --pdf              écrire aussi le rapport PDF « hygiène avant/après »\n"
     "  --out DOSSIER      dossier du PDF (défaut : dossier d'exports du projet)\n"
     "  --lang {fr,en}     langue du texte et du PDF (défaut : réglages)\n"},
};

// The pointer leads into the static table, so it stays valid; null means the name is not a
// command.
const CommandHelp* help_of(const std::string& name) {
  for (const CommandHelp& s : kCommands) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

constexpr const char* kFormats[] = {"csv", "xlsx", "jsonl", "sitemap"};
constexpr const char* kReports[] = {"audit", "teaser", "resources", "semantic"};

// Leaves the command unset, which is how main knows to print the text and return status 2.
Parsed usage_error(const CommandHelp& help, const std::string& message) {
  Parsed out;
  out.exit_status = 2;
  out.err = std::string(help.usage) + kProg + " " + help.name + " : erreur : " + message + "\n";
  return out;
}

std::string trim(const std::string& s) { return std::string(support::trim_space(s)); }

// A whole number in [lo, hi]; throws with the user's message.
int whole_in(const std::string& raw, const std::string& name, int lo, int hi) {
  const std::string text = trim(raw);
  // Skips one leading sign: "+5" is read as 5, while "+" alone leaves no digits and is refused.
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // The limit of nine digits keeps std::stol and the cast to int from overflowing: 999999999 fits,
  // and a tenth digit is reported as not being a whole number.
  const bool digits =
      i < text.size() && text.size() - i <= 9 &&
      std::all_of(text.begin() + i, text.end(), [](unsigned char c) { return std::isdigit(c); });
  if (!digits) throw std::invalid_argument(name + " invalide : '" + raw + "' (entier attendu)");
  const long v = std::stol(text);
  if (v < lo || v > hi) {
    throw std::invalid_argument(name + " invalide : " + std::to_string(v) + " (attendu entre " +
                                std::to_string(lo) + " et " + std::to_string(hi) + ")");
  }
  return static_cast<int>(v);
}

// A comma-separated list of known names, added to `into` without repeats.
void add_list(const std::string& raw, const char* const* known, std::size_t n_known,
              const std::string& what, std::vector<std::string>& into) {
  std::stringstream in(raw);
  std::string item;
  // Tells an empty list from one whose names were all present already: "," is an error, but
  // repeating a format is not.
  bool any = false;
  while (std::getline(in, item, ',')) {
    // Spaces and case do not matter: " CSV , xlsx" gives csv and xlsx.
    item = trim(item);
    std::transform(item.begin(), item.end(), item.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Stray commas are tolerated, so "csv,,xlsx" counts as two names.
    if (item.empty()) continue;
    if (item == "ressources") item = "resources";  // the dashboard's name of the report
    if (std::find(known, known + n_known, item) == known + n_known) {
      std::string list;
      for (std::size_t k = 0; k < n_known; ++k) list += (k ? ", " : "") + std::string(known[k]);
      throw std::invalid_argument(what + " inconnu : '" + item + "' (choix : " + list + ")");
    }
    any = true;
    // `into` may already hold names from an earlier use of the option; the order of first mention
    // is kept.
    if (std::find(into.begin(), into.end(), item) == into.end()) into.push_back(item);
  }
  if (!any) throw std::invalid_argument(what + " : liste vide");
}

}  // namespace

// Looks at the first argument only; a command name further on does not count.
bool is_command(const std::vector<std::string>& args) {
  return !args.empty() && help_of(args[0]) != nullptr;
}

// Reads the arguments in one pass, then checks the result as a whole. The order of the checks
// decides which error the user sees: a bad value stops at once, then come unrecognised arguments,
// missing ones, blank ones, and last the rules of a single command.
Parsed parse(const std::vector<std::string>& args) {
  const CommandHelp* help = args.empty() ? nullptr : help_of(args[0]);
  if (!help) {
    Parsed out;
    out.exit_status = 2;
    out.err = std::string(kProg) + " : erreur : commande inconnue\n";
    return out;
  }
  const std::string name = help->name;
  Command cmd;
  cmd.name = name;
  std::vector<std::string> unknown;
  // Set by "--", after which an argument such as "-x" is a positional.
  bool only_positionals = false;

  // The options each command accepts.
  const auto accepts = [&](const std::string& opt) {
    // An option that exists for another command is refused like an unknown one: "runs --lang fr"
    // reports --lang.
    if (opt == "--out" || opt == "--lang") return name != "runs";
    if (opt == "--max-pages" || opt == "--rate" || opt == "--workers" || opt == "--export" ||
        opt == "--report")
      return name == "crawl";
    if (opt == "--format") return name == "export";
    if (opt == "--pdf") return name == "compare";
    return false;
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument count as positionals; the empty one is refused by the blank
    // check further down.
    if (only_positionals || a.empty() || a[0] != '-' || a == "-") {
      cmd.positionals.push_back(a);
      continue;
    }
    if (a == "--") {
      only_positionals = true;
      continue;
    }
    // Returns at once, so help wins over missing arguments and over unknown options met earlier,
    // but not over a bad value that comes before it.
    if (a == "-h" || a == "--help") {
      Parsed out;
      out.out = std::string(help->usage) + help->help;
      return out;
    }
    // Both spellings are accepted: "--rate=2" splits into "--rate" and "2". Without "=", find
    // gives npos and substr keeps the whole argument.
    const std::size_t eq = a.find('=');
    const std::string opt = a.substr(0, eq);
    if (!accepts(opt)) {
      // Collected rather than reported at once, so that one message can name them all. A value
      // written after an unknown option is then read as a positional.
      unknown.push_back(a);
      continue;
    }
    if (opt == "--pdf") {
      if (eq != std::string::npos)
        return usage_error(*help, "argument --pdf : aucune valeur admise");
      cmd.pdf = true;
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else {
      if (i + 1 >= args.size()) return usage_error(*help, "argument " + opt + " : valeur attendue");
      // Takes the next argument even if it starts with a dash, so "--max-pages -1" gets the
      // message about the range. Advancing i keeps the value from being read again as an argument.
      value = args[++i];
    }
    // The readers below throw std::invalid_argument with the user's message, and the handler puts
    // the option's name in front. A repeated option replaces its earlier value, except for lists,
    // which grow.
    try {
      if (opt == "--max-pages") {
        cmd.max_pages = whole_in(value, "nombre de pages", 0, 100000000);
      } else if (opt == "--workers") {
        cmd.workers = whole_in(value, "nombre de requêtes simultanées", 1, 16);
      } else if (opt == "--rate") {
        try {
          // The dashboard's own check decides which rates are valid, and is given the text as a
          // JSON string. Whatever it throws is replaced by a message that suits the command line.
          cmd.rate = dashboard::_cadence_valide(json(trim(value)));
        } catch (const std::exception&) {
          throw std::invalid_argument("cadence invalide : '" + value +
                                      "' (nombre de 0.1 à 100 requêtes par seconde attendu)");
        }
      } else if (opt == "--export" || opt == "--format") {
        // Two option names fill the same field: --export for crawl and --format for export.
        add_list(value, kFormats, std::size(kFormats), "format", cmd.exports);
      } else if (opt == "--report") {
        add_list(value, kReports, std::size(kReports), "rapport", cmd.reports);
      } else if (opt == "--out") {
        // Only the test is made on trimmed text; the folder is kept exactly as typed, since spaces
        // may belong to its name.
        if (trim(value).empty()) throw std::invalid_argument("dossier vide");
        cmd.out = value;
      } else if (opt == "--lang") {
        const std::string lang = trim(value);
        if (lang != "fr" && lang != "en") {
          throw std::invalid_argument("langue invalide : '" + value + "' (choix : fr, en)");
        }
        cmd.lang = lang;
      }
    } catch (const std::invalid_argument& e) {
      return usage_error(*help, "argument " + opt + " : " + e.what());
    }
  }
  // Positional arguments.
  const std::vector<std::string> wanted =
      name == "crawl"    ? std::vector<std::string>{"URL"}
      : name == "runs"   ? std::vector<std::string>{}
      : name == "export" ? std::vector<std::string>{"PROJET", "RUN"}
                         : std::vector<std::string>{"PROJET", "RUN_A", "RUN_B"};
  // The project is optional for runs: nothing is required, yet one positional is allowed. For the
  // other commands the two counts are equal.
  const std::size_t allowed = name == "runs" ? 1 : wanted.size();
  for (std::size_t k = allowed; k < cmd.positionals.size(); ++k)
    unknown.push_back(cmd.positionals[k]);
  // Surplus positionals were added just above, so "compare site a b c" reports "c" here.
  if (!unknown.empty()) {
    std::string list;
    for (const auto& u : unknown) list += (list.empty() ? "" : " ") + u;
    return usage_error(*help, "arguments non reconnus : " + list);
  }
  // Names what is missing by position: "export site --format csv" has one positional out of two
  // and reports RUN.
  if (cmd.positionals.size() < wanted.size()) {
    std::string missing;
    for (std::size_t k = cmd.positionals.size(); k < wanted.size(); ++k)
      missing += (missing.empty() ? "" : ", ") + wanted[k];
    return usage_error(*help, "arguments requis manquants : " + missing);
  }
  // Catches blank arguments such as "" or " ", which the count above accepted.
  for (const auto& p : cmd.positionals) {
    if (trim(p).empty()) return usage_error(*help, "argument vide");
  }
  if (name == "crawl") {
    // The normalised address serves this check alone; the command keeps the one the user typed.
    const auto parts = support::split_url(crawler::normaliser_url_depart(trim(cmd.positionals[0])));
    if (!parts || parts->netloc.empty()) {
      return usage_error(
          *help, "URL invalide : '" + cmd.positionals[0] + "' — impossible d'en tirer un domaine.");
    }
  }
  // Only export depends on a list of formats; a crawl without one is accepted.
  if (name == "export" && cmd.exports.empty()) {
    return usage_error(*help, "l'argument --format est requis");
  }
  // A filled command is the sign of success that main tests for.
  Parsed out;
  out.command = std::move(cmd);
  return out;
}

// ---- Shared pieces ---------------------------------------------------------

namespace {

// Width in characters, not bytes (UTF-8 continuation bytes do not count).
std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  // "é" is the two bytes C3 A9: the first counts, while the second has the top bits 10 and does
  // not, giving a width of 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string pad(const std::string& s, std::size_t width) {
  const std::size_t n = chars(s);
  // Text that already fills the width comes back whole, never cut; the test also keeps the
  // unsigned subtraction from wrapping around.
  return n >= width ? s : s + std::string(width - n, ' ');
}

}  // namespace

// For messages, so that the standard output holds results alone and can be piped or redirected.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Flushed line by line, so a reader at the other end of a pipe sees each result as soon as it is
// ready.
void print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string lang_of(const Command& cmd) {
  // Without --lang, the language comes from the same source as the dashboard's exports.
  return cmd.lang ? *cmd.lang : dashboard::Exports::_ui_lang();
}

// Creates the folder given with --out, parents included; without that option the project's own
// export folder is used as it is returned.
fs::path output_folder(const Command& cmd, const std::string& project) {
  if (!cmd.out) return project_exports_dir(project);
  const fs::path folder(*cmd.out);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The test on the result is what decides, not the error code: it also catches a path that
  // already exists as an ordinary file. The system's reason is added to the message when there is
  // one.
  if (!fs::is_directory(folder)) {
    throw Failure("Dossier de sortie inaccessible : " + folder.string() +
                  (ec ? " (" + ec.message() + ")" : std::string()));
  }
  return folder;
}

namespace {

// A project named by its folder, its domain or its safe form; the folder name
// when it exists.
std::optional<std::string> find_project(const std::string& wanted, const json& projects) {
  // Computed once, so that a name typed by the user can also match the form used for folders.
  const std::string safe = storage::_safe(wanted);
  // The first match in the order of the list wins, whether it comes from the folder or the domain.
  for (const auto& p : projects) {
    const std::string folder = p.value("project", "");
    // Read as raw JSON and tested for its type below, because a project may have no domain.
    const json domain = p.value("domain", json());
    if (folder == wanted || folder == safe ||
        (domain.is_string() && domain.get<std::string>() == wanted)) {
      return folder;
    }
  }
  return std::nullopt;
}

// Gives the commands on stored runs the real folder name, whichever form the user typed, and
// throws if no project matches.
std::string project_folder(const std::string& wanted) {
  if (auto found = find_project(wanted, storage::list_projects())) return *found;
  throw Failure("Projet introuvable : « " + wanted +
                " » — « seo-quandrelix runs » liste les projets enregistrés.");
}

// Accepts a run stored in either the current or the older location. With the error code, a path
// that cannot be examined counts as not found instead of raising another exception.
void require_run(const std::string& project, const std::string& run_id) {
  std::error_code ec;
  if (fs::is_regular_file(storage::run_path(project, run_id), ec) ||
      fs::is_regular_file(storage::legacy_run_path(project, run_id), ec)) {
    return;
  }
  throw Failure("Run introuvable : « " + run_id + " » dans le projet « " + project +
                " » — « seo-quandrelix runs " + project + " » liste ses runs.");
}

int runs_command(const Command& cmd) {
  const json projects = storage::list_projects();
  std::optional<std::string> only;
  if (!cmd.positionals.empty()) {
    // Resolved against the list already loaded; the loop below then compares folder names, so a
    // domain works as a filter too.
    only = find_project(cmd.positionals[0], projects);
    if (!only) {
      throw Failure("Projet introuvable : « " + cmd.positionals[0] +
                    " » — « seo-quandrelix runs » liste les projets enregistrés.");
    }
  }
  // Rows are gathered before anything is printed, because the column widths depend on all of them.
  std::vector<std::vector<std::string>> rows;
  for (const auto& p : projects) {
    const std::string folder = p.value("project", "");
    if (only && folder != *only) continue;
    for (const auto& r : p.value("runs", json::array())) {
      // The order matters: an unreadable run is reported as such even if it is also marked as
      // stopped.
      std::string state = r.value("unreadable", false) ? "illisible"
                          : r.value("stopped", false)  ? "interrompu (reprenable)"
                                                       : "complet";
      // Added to the state rather than replacing it, so an old run can read "complet, ancien
      // format".
      if (r.value("legacy", false)) state += ", ancien format";
      rows.push_back({folder, text(r.value("run_id", json())), text(r.value("crawled_at", json())),
                      text(r.value("total_pages", json(0))), state});
    }
  }
  // Having no runs is not a failure: the note goes to the error stream, the standard output stays
  // empty and the status is 0.
  if (rows.empty()) {
    say("Aucun run enregistré" + (only ? " pour le projet « " + *only + " »." : std::string(".")) +
        " Dossier des données : " + storage::data_root().string());
    return 0;
  }
  const std::vector<std::string> heads = {"PROJET", "RUN", "DATE", "PAGES", "ÉTAT"};
  std::vector<std::size_t> widths(heads.size(), 0);
  const auto width_of = [](const std::string& s) { return chars(s); };
  // The headings set the minimum widths, so that they stay aligned above short values.
  for (std::size_t k = 0; k < heads.size(); ++k) widths[k] = width_of(heads[k]);
  for (const auto& row : rows)
    for (std::size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], width_of(row[k]));
  const auto line = [&](const std::vector<std::string>& row) {
    std::string out;
    for (std::size_t k = 0; k < row.size(); ++k) {
      // Two spaces separate the columns: if the longest run identifier has 10 characters, DATE
      // starts 12 after RUN. The last cell is left unpadded, which avoids trailing spaces.
      out += k + 1 < row.size() ? pad(row[k], widths[k] + 2) : row[k];
    }
    print(out);
  };
  line(heads);
  for (const auto& row : rows) line(row);
  return 0;
}

int export_command(const Command& cmd) {
  const std::string project = project_folder(cmd.positionals[0]);
  const std::string run_id = cmd.positionals[1];
  // Checked before output_folder, so that a mistyped run does not leave a new, empty folder
  // behind.
  require_run(project, run_id);
  const fs::path folder = output_folder(cmd, project);
  dashboard::AppServer server;
  for (const auto& path :
       write_exports(server, project, run_id, cmd.exports, folder, lang_of(cmd))) {
    // One path per line, ready for use by another program.
    print(path.string());
  }
  return 0;
}

}  // namespace

// Builds the whole text in memory and prints nothing itself. Absent fields fall back to "?", zero
// or empty text, so an incomplete payload still gives a report.
std::string hygiene_text(const json& data, const std::string& lang) {
  const auto T = [&](std::string_view s) { return std::string(t(s, lang)); };
  const auto num = [](const json& v) -> long long {
    // Anything that is not a number counts as 0, and a fraction is cut off: 3.7 becomes 3.
    return v.is_number() ? static_cast<long long>(v.get<double>()) : 0;
  };
  // A status that is absent, not text or not one of these four is shown as a dash.
  const auto status_name = [&](const json& s) {
    const std::string v = s.is_string() ? s.get<std::string>() : "";
    if (v == "pass") return T("OK");
    if (v == "warn") return T("Attention");
    if (v == "fail") return T("Problème");
    if (v == "info") return T("Info");
    return std::string("—");
  };
  std::ostringstream out;
  const std::string domain = text(data.value("domain", json("")));
  out << T("Rapport d'hygiène technique") << " — " << domain << "\n";
  out << T("État initial") << " (" << text(data.value("date_before", json("?"))) << ") → "
      << T("état actuel") << " (" << text(data.value("date_after", json("?"))) << ")\n\n";
  const long long before = num(data.value("problems_before", json(0)));
  const long long after = num(data.value("problems_after", json(0)));
  // Stays at zero when the problems increase: 10 before and 14 after gives 0 fixed and a reduction
  // of 0 %.
  const long long fixed = std::max(0LL, before - after);
  // From 8 to 5 problems, 3 are fixed, and 37.5 % is shown as 38. Under the default rounding mode
  // halves go to the even number, so 12.5 would give 12. The test avoids a division by zero.
  const long long reduction =
      before > 0 ? static_cast<long long>(std::nearbyint(100.0 * fixed / before)) : 0;
  out << pad(T("Problèmes (avant → après)"), 28) << before << " → " << after << "\n";
  out << pad(T("Problèmes corrigés"), 28) << fixed << "\n";
  out << pad(T("Réduction"), 28) << reduction << " %\n";
  out << pad(T("Contrôles passés au vert"), 28) << num(data.value("checks_fixed", json(0))) << "\n";
  const json metrics = data.value("metrics", json::array());
  // An absent or empty list drops the section together with its heading.
  if (metrics.is_array() && !metrics.empty()) {
    out << "\n" << T("Évolution des problèmes (avant → après)") << "\n";
    std::size_t w = 0;
    // Measured after translation, since the width of a label depends on the language.
    for (const auto& m : metrics) w = std::max(w, chars(T(text(m.value("label", json(""))))));
    // Keeps one very long label from pushing every number far to the right; a label beyond 60
    // characters is still printed whole and shifts its own line only.
    w = std::min<std::size_t>(w, 60);
    for (const auto& m : metrics) {
      out << "  " << pad(T(text(m.value("label", json("")))), w + 2)
          << num(m.value("before", json(0))) << " → " << num(m.value("after", json(0))) << "\n";
    }
  }
  const json checks = data.value("checks", json::array());
  if (checks.is_array() && !checks.empty()) {
    out << "\n" << T("Check-list technique") << "\n";
    // Starts from the column's heading, which may be wider than all the labels.
    std::size_t w = chars(T("CONTRÔLE"));
    for (const auto& c : checks) w = std::max(w, chars(T(text(c.value("label", json(""))))));
    w = std::min<std::size_t>(w, 60);
    out << "  " << pad(T("CONTRÔLE"), w + 2) << pad(T("AVANT"), 12) << T("APRÈS") << "\n";
    for (const auto& c : checks) {
      out << "  " << pad(T(text(c.value("label", json("")))), w + 2)
          << pad(status_name(c.value("before", json())), 12)
          << status_name(c.value("after", json())) << "\n";
    }
  }
  return out.str();
}

namespace {

int compare_command(const Command& cmd) {
  const std::string project = project_folder(cmd.positionals[0]);
  const std::string run_a = cmd.positionals[1], run_b = cmd.positionals[2];
  // Both runs are checked before either is loaded, so a wrong identifier gives a clear message
  // rather than a loading error.
  require_run(project, run_a);
  require_run(project, run_b);
  const json meta_a = storage::load_meta(project, run_a);
  const json meta_b = storage::load_meta(project, run_b);
  const std::string lang = lang_of(cmd);
  // Written directly because the text already ends with a line break, and print would add a second
  // one.
  std::fputs(hygiene_text(report::_hygiene_payload(meta_a, meta_b), lang).c_str(), stdout);
  std::fflush(stdout);
  // Comes after the text, so the comparison is on screen even if writing the PDF fails. The output
  // folder is resolved here only, so --out has no effect without --pdf.
  if (cmd.pdf) {
    const fs::path folder = output_folder(cmd, project);
    print(write_hygiene_pdf(project, run_a, run_b, folder, lang).string());
  }
  return 0;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  Parsed parsed = parse(args);
  // Covers help and usage errors alike; one of the two texts is normally empty, and writing it
  // does nothing.
  if (!parsed.command) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    // A null argument flushes all the open output streams at once.
    std::fflush(nullptr);
    return parsed.exit_status;
  }
  const Command& cmd = *parsed.command;
  try {
    if (cmd.name == "crawl") return crawl(cmd);
    if (cmd.name == "runs") return runs_command(cmd);
    if (cmd.name == "export") return export_command(cmd);
    // Reached by compare alone, since parse accepts no names outside the table and the other three
    // are handled above.
    return compare_command(cmd);
  } catch (const Failure& e) {
    // A Failure already carries a message written for the user, so it is shown without the extra
    // word that marks other exceptions.
    say(std::string(kProg) + " " + cmd.name + " : " + e.what());
  } catch (const std::exception& e) {
    say(std::string(kProg) + " " + cmd.name + " : échec : " + e.what());
  }
  // Both handlers fall through to here: a command that was understood but failed gives 1, distinct
  // from the 2 of a usage error.
  return 1;
}

// Gives a JSON value as display text: a string without its quotes, null as nothing, and the rest
// in JSON form, so the number 12 becomes "12".
std::string text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

}  // namespace vellumkit::shell::headless
