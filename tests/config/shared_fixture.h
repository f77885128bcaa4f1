// shared_fixture.h: what the tests of the shared definition file, its
// resources and the time windows share: a test catalogue whose every text
// names its own set and number ("[23/5076] ..."), so messages are asserted
// by number through the catalogue lookup itself; the fixture files copied
// into a temporary folder; and the messages of the line readers captured
// beside those of the section readers.
#ifndef OVX_TEST_SHARED_FIXTURE_H
#define OVX_TEST_SHARED_FIXTURE_H

#include <dirent.h>
#include <nl_types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/internal.h"
#include "defs_fixture.h"

namespace sharedtest {

using defstest::g_msgs;
using Strings = std::vector<std::string>;

// CatalogueSource: the test catalogue in gencat's source form.
inline std::string CatalogueSource() { return std::string(OVX_FIXTURE_DIR) + "/config/defs.msg"; }

// The line readers' messages take their arguments apart; they are formatted
// here the way their default writer does and kept with the others.
inline void CaptureReader(int level, int set, int number, const char *format, const char *func, const char *file,
                          int line, const char *path) {
  char text[4096];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, ovx::CatalogueFormat(set, number, format), func, file, line, path);
#pragma GCC diagnostic pop
  g_msgs.push_back({level, set, number, text});
}

// Tag: "23/5076" for a text of the test catalogue, "-" for a line written
// without a catalogue look-up.
inline std::string Tag(const std::string &text) {
  if (text.size() < 3 || text[0] != '[') return "-";
  const size_t close = text.find(']');
  return close == std::string::npos ? "-" : text.substr(1, close - 1);
}

// Tags lists the tags of the messages written, in order.
inline Strings Tags() {
  Strings out;
  for (const defstest::Msg &m : g_msgs) out.push_back(Tag(m.text));
  return out;
}

// Texts lists the messages written.
inline Strings Texts() {
  Strings out;
  for (const defstest::Msg &m : g_msgs) out.push_back(m.text);
  return out;
}

// CatalogueTest: DefsTest with the test catalogue in use and the line
// readers' messages captured. The catalogue is built once per binary.
class CatalogueTest : public defstest::DefsTest {
 protected:
  static void SetUpTestSuite() {
    if (!catalogue_.empty()) return;
    // Removed at the exit of this process only: a case whose child ends
    // with exit() (the -V banner) runs the exit handlers too, and would
    // take the catalogue from the cases after it.
    static ovxtest::TempDir *home = new ovxtest::TempDir;
    static const pid_t owner = getpid();
    std::atexit([] {
      if (getpid() == owner) delete home;
    });
    ovxtest::TempDir &dir = *home;
    const std::string cat = dir.Join("defs.cat");
    ovxtest::ChildResult made = ovxtest::RunProgram({"gencat", cat, CatalogueSource()});
    if (made.exited && made.exit_code == 0) catalogue_ = cat;
  }

  void SetUp() override {
    DefsTest::SetUp();
    ASSERT_FALSE(catalogue_.empty()) << "gencat failed";
    catd_ = catopen(catalogue_.c_str(), 0);
    ASSERT_NE(catd_, reinterpret_cast<nl_catd>(-1));
    qr_catd = catd_;
  }

  void TearDown() override {
    if (catd_ != reinterpret_cast<nl_catd>(-1) && catd_ != nullptr) catclose(catd_);
    DefsTest::TearDown();
  }

  // Fixture copies the fixture folder tests/fixtures/config/|name| into the
  // test's folder, each "@DIR@" becoming that folder, and returns the path of
  // |file| in it.
  std::string Fixture(const std::string &name, const std::string &file) {
    const std::string from = std::string(OVX_FIXTURE_DIR) + "/config/" + name;
    DIR *d = opendir(from.c_str());
    EXPECT_NE(d, nullptr) << from;
    if (d == nullptr) return "";
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::optional<std::string> text = ovxtest::ReadFile(from + "/" + e->d_name);
      EXPECT_TRUE(text.has_value());
      std::string t = text.value_or("");
      for (size_t at; (at = t.find("@DIR@")) != std::string::npos;) t.replace(at, 5, dir_.path());
      dir_.Write(e->d_name, t);
    }
    closedir(d);
    return dir_.Join(file);
  }

  // WriteFile writes |text| to |name| in the test's folder; its path.
  std::string WriteFile(const std::string &name, const std::string &text) { return dir_.Write(name, text); }

 private:
  static inline std::string catalogue_;
  ovxtest::ScopedSeam<int> init_{I18nInitFlag, 1};
  ovxtest::ScopedSeam<int> running_{I18nRunningFlag, 1};
  ovxtest::ScopedSeam<nl_catd> catd0_{qr_catd, nullptr};
  ovxtest::ScopedSeam<ovx::ReaderMessageFn> reader_{ovx::ReaderMessage, CaptureReader};
  nl_catd catd_ = reinterpret_cast<nl_catd>(-1);
};

}  // namespace sharedtest

#endif
