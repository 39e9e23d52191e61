/*
 * Sends JSON messages through NativeBridge without a real window and checks the replies, the
 * dialogs opened and the files written. Harness::call passes a message to the bridge; FakeDialogs
 * answers from its queue, InlineExecutor runs the work at once, and the export callback returns
 * bytes or throws. The whole exchange is therefore over when call returns. The SaveDialogs tests
 * check, without a bridge, the filters, suggested names and extension rule used for saving.
 */
#include "vellumkit/shell/bridge.h"

#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <regex>

#include "support/sandbox.h"

namespace vellumkit::shell {
namespace {

namespace fs = std::filesystem;

// Dialogs answering from a queue and remembering what they were asked.
class FakeDialogs : public Dialogs {
 public:
  // Each entry is the path list returned by one dialog. Save and folder dialogs share the queue,
  // so answers must be pushed in the order in which the dialogs will open.
  std::deque<std::vector<std::string>> answers;
  std::vector<SaveDialog> saves;
  int folders = 0;

  void save(const SaveDialog& dialog, Done done) override {
    saves.push_back(dialog);
    // The callback runs before save returns, so what the bridge does with the chosen path is
    // nested inside this call.
    done(next());
  }
  void folder(Done done) override {
    ++folders;
    done(next());
  }

 private:
  std::vector<std::string> next() {
    // An empty list stands for a cancelled dialog, so a test cancels simply by queuing nothing.
    if (answers.empty()) return {};
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Runs everything at once, recording which side each step ran on.
class InlineExecutor : public Executor {
 public:
  int background_runs = 0;
  void background(std::function<void()> work) override {
    ++background_runs;
    work();
  }
  void to_ui(std::function<void()> work) override { work(); }
};

// The bridge comes last because members are initialised in declaration order and it is built from
// the dialogs and the executor. Its callback captures this, so a Harness must stay where it was
// constructed.
struct Harness {
  FakeDialogs dialogs;
  InlineExecutor executor;
  std::vector<std::string> formats;  // formats exported
  std::string bytes = "url;titre\nhttps://exemple.fr/;Accueil\n";
  bool fail = false;
  NativeBridge bridge{[this](const std::string& fmt) {
                        // The format is recorded before the possible throw, so formats also lists
                        // the exports that failed.
                        formats.push_back(fmt);
                        if (fail) throw std::runtime_error("aucun run chargé");
                        return bytes;
                      },
                      dialogs, executor};

  // Relies on the reply arriving before bridge.call returns: the callback writes to locals of this
  // function. Exactly one reply is required, so both a forgotten answer and a double one fail the
  // test.
  json call(const json& message) {
    json answer;
    int replies = 0;
    bridge.call(message, [&](json a) {
      ++replies;
      answer = std::move(a);
    });
    EXPECT_EQ(replies, 1) << message;
    return answer;
  }
};

TEST(SaveDialogs, FiltersAndSuggestedNamesFollowTheFormat) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 14;
  tm.tm_hour = 9;
  tm.tm_min = 30;
  tm.tm_sec = 5;
  // A negative value lets mktime work out daylight saving itself. The fields are local time, as
  // are the suggested names, so the expected 093005 does not depend on the machine's time zone.
  tm.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  struct Case {
    std::string fmt, ext, filter, suggested;
  };
  // Format names are matched with their case: "XLSX" gets the CSV dialog just as the unsupported
  // "pdf" does. For "sitemap" the extension is xml and the name prefix changes too.
  const Case cases[] = {
      {"xlsx", "xlsx", "Classeur Excel (*.xlsx)", "seo_quandrelix_20250314_093005.xlsx"},
      {"jsonl", "jsonl", "JSON Lines (*.jsonl)", "seo_quandrelix_20250314_093005.jsonl"},
      {"sitemap", "xml", "Sitemap XML (*.xml)", "sitemap_20250314_093005.xml"},
      {"csv", "csv", "Fichier CSV (*.csv)", "seo_quandrelix_20250314_093005.csv"},
      {"pdf", "csv", "Fichier CSV (*.csv)", "seo_quandrelix_20250314_093005.csv"},
      {"XLSX", "csv", "Fichier CSV (*.csv)", "seo_quandrelix_20250314_093005.csv"},
  };
  for (const auto& c : cases) {
    const SaveDialog d = export_dialog(c.fmt, when);
    EXPECT_EQ(d.ext, c.ext) << c.fmt;
    ASSERT_EQ(d.filters.size(), 2u);
    EXPECT_EQ(d.filters[0].first, c.filter);
    EXPECT_EQ(d.filters[0].second, "*." + c.ext);
    EXPECT_EQ(d.filters[1].first, "Tous les fichiers (*.*)");
    EXPECT_EQ(d.suggested, c.suggested);
  }

  // The extension is lowered for the filter, while the suggested name keeps the source's own
  // spelling.
  const SaveDialog pdf = save_copy_dialog("/tmp/rapports/Audit client.PDF");
  EXPECT_EQ(pdf.ext, "pdf");
  EXPECT_EQ(pdf.filters[0].first, "Fichier PDF (*.pdf)");
  EXPECT_EQ(pdf.suggested, "Audit client.PDF");
  const SaveDialog bare = save_copy_dialog("/tmp/rapports/audit");
  EXPECT_EQ(bare.ext, "pdf");
  EXPECT_EQ(bare.filters[0].first, "Fichier PDF (*.pdf)");
  EXPECT_EQ(bare.filters[1].first, "Tous les fichiers (*.*)");
  // Copies label the filter with the upper-cased extension, so xlsx reads "Fichier XLSX" here and
  // not "Classeur Excel" as in the export dialog.
  EXPECT_EQ(save_copy_dialog("/tmp/liste.Xlsx").filters[0].first, "Fichier XLSX (*.xlsx)");
}

TEST(SaveDialogs, TheExtensionIsAppendedUnlessTheNameEndsWithIt) {
  // The comparison ignores case but includes the dot: "/tmp/csv" ends with the letters csv, not
  // with ".csv", and still gets the extension. A trailing dot is kept, which gives "sortie..csv".
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/sortie", "/tmp/sortie.csv"},     {"/tmp/sortie.csv", "/tmp/sortie.csv"},
      {"/tmp/SORTIE.CSV", "/tmp/SORTIE.CSV"}, {"/tmp/sortie.csv.bak", "/tmp/sortie.csv.bak.csv"},
      {"/tmp/csv", "/tmp/csv.csv"},           {"/tmp/sortie.", "/tmp/sortie..csv"},
  };
  for (const auto& [chosen, expected] : cases) {
    EXPECT_EQ(avec_extension(chosen, "csv"), expected) << chosen;
  }
}

TEST(Bridge, ExportWritesTheBytesToTheChosenPathWithItsExtension) {
  vktest::TempDir dir;
  Harness h;
  // One dialog answering with two paths: only the first may be used, hence the check that
  // "autre.csv" does not exist.
  h.dialogs.answers.push_back({(dir / "sortie").string(), (dir / "autre").string()});
  const json answer = h.call({{"op", "export"}, {"args", {"csv"}}});
  // The page receives the path really written, extension included, not the one picked in the
  // dialog.
  EXPECT_EQ(answer, json({{"ok", true}, {"value", (dir / "sortie.csv").string()}}));
  EXPECT_EQ(vktest::read_text(dir / "sortie.csv"), h.bytes);
  EXPECT_FALSE(fs::exists(dir / "autre.csv"));
  EXPECT_EQ(h.formats, std::vector<std::string>{"csv"});
  EXPECT_EQ(h.executor.background_runs, 1) << "the export must not run on the window's thread";
  ASSERT_EQ(h.dialogs.saves.size(), 1u);
  EXPECT_EQ(h.dialogs.saves[0].filters[0].first, "Fichier CSV (*.csv)");

  // An existing file is replaced whole; no temporary file is left beside it.
  h.bytes = "nouveau";
  h.dialogs.answers.push_back({(dir / "sortie.CSV").string()});
  h.call({{"op", "export"}, {"args", {"csv"}}});
  EXPECT_EQ(vktest::read_text(dir / "sortie.CSV"), "nouveau");
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // On a case-sensitive file system "sortie.csv" and "sortie.CSV" are two entries, so a third one
  // would be a leftover.
  EXPECT_EQ(files, 2);
}

TEST(Bridge, CancelledOrFailedExportsAnswerNullOrAnError) {
  vktest::TempDir dir;
  Harness h;
  // Cancelled: nothing exported.
  EXPECT_EQ(h.call({{"op", "export"}, {"args", {"xlsx"}}}),
            json({{"ok", true}, {"value", nullptr}}));
  // The dialog comes before the export, so cancelling costs no export work.
  EXPECT_TRUE(h.formats.empty());

  // The export fails: the page gets the message and the file is not created.
  h.fail = true;
  h.dialogs.answers.push_back({(dir / "a.jsonl").string()});
  EXPECT_EQ(h.call({{"op", "export"}, {"args", {"jsonl"}}}),
            json({{"ok", false}, {"error", "aucun run chargé"}}));
  EXPECT_FALSE(fs::exists(dir / "a.jsonl"));

  // The write fails (no such folder): an error as well.
  h.fail = false;
  h.dialogs.answers.push_back({(dir / "absent" / "b.xml").string()});
  const json answer = h.call({{"op", "export"}, {"args", {"sitemap"}}});
  EXPECT_EQ(answer["ok"], false);
  // Only the presence of a message is checked, since its wording is not fixed here, unlike the
  // exporter's own text above.
  EXPECT_FALSE(answer["error"].get<std::string>().empty());
}

TEST(Bridge, SaveCopyPickFolderNotifyAndUnknownCalls) {
  vktest::TempDir dir;
  Harness h;
  vktest::write_text(dir / "rapport", "%PDF-1.7 rapport");

  // A missing source answers null without any dialog.
  EXPECT_EQ(h.call({{"op", "save_copy"}, {"args", {(dir / "absent.pdf").string()}}})["value"],
            nullptr);
  // A folder is no valid source, and a missing argument is handled the same way as a missing file.
  EXPECT_EQ(h.call({{"op", "save_copy"}, {"args", {dir.path().string()}}})["value"], nullptr);
  EXPECT_EQ(h.call({{"op", "save_copy"}, {"args", json::array()}})["value"], nullptr);
  EXPECT_TRUE(h.dialogs.saves.empty());

  // A source without extension proposes PDF; the chosen name gets ".pdf".
  h.dialogs.answers.push_back({(dir / "copie").string()});
  EXPECT_EQ(h.call({{"op", "save_copy"}, {"args", {(dir / "rapport").string()}}})["value"],
            (dir / "copie.pdf").string());
  EXPECT_EQ(vktest::read_text(dir / "copie.pdf"), "%PDF-1.7 rapport");
  EXPECT_EQ(h.dialogs.saves.back().filters[0].first, "Fichier PDF (*.pdf)");
  EXPECT_EQ(h.dialogs.saves.back().suggested, "rapport");
  // A copy that cannot be written answers null.
  h.dialogs.answers.push_back({(dir / "absent" / "copie.pdf").string()});
  EXPECT_EQ(h.call({{"op", "save_copy"}, {"args", {(dir / "rapport").string()}}})["value"],
            nullptr);

  // The folder dialog may give several paths: the first is used.
  h.dialogs.answers.push_back({"/srv/livraisons", "/srv/autre"});
  EXPECT_EQ(h.call({{"op", "pick_folder"}}), json({{"ok", true}, {"value", "/srv/livraisons"}}));
  // The queue is empty again, so this second folder dialog counts as cancelled.
  EXPECT_EQ(h.call({{"op", "pick_folder"}})["value"], nullptr);
  EXPECT_EQ(h.dialogs.folders, 2);

  // "ok" only says that the call was understood; the false in "value" is the result of notify
  // itself.
  EXPECT_EQ(h.call({{"op", "notify"}, {"args", {"Crawl terminé"}}}),
            json({{"ok", true}, {"value", false}}));
  for (const json& bad : {json({{"op", "window"}}), json("export"), json(nullptr),
                          json({{"op", 3}}), json({{"op", "export"}, {"args", "csv"}})}) {
    const json answer = h.call(bad);
    // value() throws on JSON that is not an object, so is_object() must be tested first. The
    // json() default keeps the numeric "op" comparable without a type conversion.
    if (bad.is_object() && bad.value("op", json()) == "export") {
      // Arguments that are not a list count as none: a CSV export, cancelled here.
      EXPECT_EQ(answer["value"], nullptr) << bad;
      EXPECT_EQ(h.dialogs.saves.back().ext, "csv");
    } else {
      EXPECT_EQ(answer["ok"], false) << bad;
    }
  }
}

}  // namespace
}  // namespace vellumkit::shell
