/*
 * Covers the command line options, the search for an instance that is already running, and the
 * fallback that opens the page in a browser. Parsing hands back options, or an exit status with
 * its text, so it can be checked without ending the process. The search runs against real servers
 * on local ports, and the fallback against fake commands placed alone on PATH.
 */
#include "vellumkit/shell/cli.h"

#include <gtest/gtest.h>

#include "support/fixture_server.h"
#include "vellumkit/dashboard/server.h"

namespace vellumkit::shell {
namespace {

TEST(CommandLine, OptionsAndTheirErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;       // -1: options parsed
    std::string err;  // expected part of the error stream
  };
  // An integer outside the range and a text that is no integer get different messages. "80.5" is
  // refused whole instead of being cut to 80.
  const Case cases[] = {
      {{}, -1, ""},
      {{"--port", "9000", "--no-browser"}, -1, ""},
      {{"--port=9001", "--browser"}, -1, ""},
      {{"--port", "70000"}, 2, "port invalide : 70000 (attendu entre 1 et 65535)"},
      {{"--port", "0"}, 2, "port invalide : 0 (attendu entre 1 et 65535)"},
      {{"--port", "abc"}, 2, "port invalide : 'abc' (entier attendu)"},
      {{"--port", "80.5"}, 2, "port invalide : '80.5' (entier attendu)"},
      {{"--port"}, 2, "--port"},
      {{"--fenetre"}, 2, "--fenetre"},
  };
  for (const auto& c : cases) {
    ParsedArgs parsed = parse_args(c.args);
    if (c.status < 0) {
      ASSERT_TRUE(parsed.options.has_value()) << parsed.err;
      continue;
    }
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_EQ(parsed.exit_status, c.status);
    // rfind with position 0 is a prefix test: the usage line must open the error text, before the
    // message itself.
    EXPECT_EQ(parsed.err.rfind("usage: seo-quandrelix", 0), 0u) << parsed.err;
    EXPECT_NE(parsed.err.find(c.err), std::string::npos) << parsed.err;
  }
  ParsedArgs p = parse_args({"--port", "9000", "--no-browser"});
  EXPECT_EQ(p.options->port, 9000);
  EXPECT_TRUE(p.options->no_browser);
  EXPECT_FALSE(p.options->browser);

  ParsedArgs help = parse_args({"-h"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("Port (défaut: 8765)"), std::string::npos);
  EXPECT_NE(help.out.find("SEO Quandrelix — application d'audit SEO locale."), std::string::npos);
}

TEST(SingleInstanceProbe, FindsOnlyTheApplicationWithinTwentyFivePorts) {
  // The probe looks at base to base + 24, which is 25 ports. Reserving 27 leaves room for base +
  // 25, the first port it must ignore.
  const int base = vktest::free_port_range(27);
  EXPECT_EQ(_instance_deja_lancee(base), "");

  // A foreign server on the base port, answering 200 without the marker.
  vktest::FixtureServer foreign;
  // This server keeps running to the end, so the last check also shows that the probe goes on past
  // a foreign answer.
  foreign.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"app\":\"autre\"}", "application/json");
  });
  ASSERT_TRUE(foreign.start_on(base));
  EXPECT_EQ(_instance_deja_lancee(base), "");

  {
    dashboard::AppServer beyond(base + 25);
    // Checking the bound address makes sure that the empty result below comes from the port limit
    // and not from a server listening elsewhere.
    ASSERT_EQ(beyond._bind(), "http://127.0.0.1:" + std::to_string(base + 25));
    beyond.serve_background();
    EXPECT_EQ(_instance_deja_lancee(base), "");
    beyond.shutdown();
  }
  dashboard::AppServer last(base + 24);
  last.serve_background();
  EXPECT_EQ(_instance_deja_lancee(base), "http://127.0.0.1:" + std::to_string(base + 24));
  last.shutdown();
}

}  // namespace
}  // namespace vellumkit::shell

#include <cstdlib>
#include <fstream>

#include "support/sandbox.h"
#include "support/wait_for.h"
#include "vellumkit/shell/browser.h"

namespace vellumkit::shell {
namespace {

// PATH pointed at a folder of fake commands that record their arguments.
class FakeCommands {
 public:
  FakeCommands() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    // PATH is replaced, not extended, so browsers installed on the machine cannot be picked up by
    // the test.
    setenv("PATH", dir_.path().c_str(), 1);
  }
  ~FakeCommands() { setenv("PATH", old_path_.c_str(), 1); }
  void add(const std::string& name) {
    const auto script = dir_ / name;
    // The interpreter has an absolute path and echo is built into the shell, so the script works
    // even with PATH reduced to this folder.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > \"" << (dir_ / (name + ".args")).string()
                          << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string args_of(const std::string& name) {
    const auto file = dir_ / (name + ".args");
    // The command runs in its own process, and the shell creates the output file before echo fills
    // it. Waiting for existence alone could therefore read an empty file.
    vktest::wait_for([&] { return std::filesystem::exists(file) && !vktest::read_text(file).empty(); });
    return vktest::read_text(file);
  }

 private:
  vktest::TempDir dir_;
  std::string old_path_;
};

TEST(BrowserFallback, AppModeBrowserFirstThenTheSystemDefault) {
  {
    FakeCommands fake;
    fake.add("xdg-open");
    // The page is opened through xdg-open, yet the result is nullopt: a name is returned only for
    // an app-mode browser.
    EXPECT_EQ(_fenetre_via_navigateur("http://127.0.0.1:8765"), std::nullopt);
    EXPECT_EQ(fake.args_of("xdg-open"), "http://127.0.0.1:8765\n");
  }
  FakeCommands fake;
  fake.add("xdg-open");
  fake.add("chromium");
  fake.add("vivaldi");
  // With two app-mode browsers on PATH, chromium is preferred to vivaldi, and both to xdg-open.
  EXPECT_EQ(_fenetre_via_navigateur("http://127.0.0.1:8766"), "chromium");
  EXPECT_EQ(fake.args_of("chromium"), "--app=http://127.0.0.1:8766 --new-window\n");
}

}  // namespace
}  // namespace vellumkit::shell
