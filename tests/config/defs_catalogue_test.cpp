// Catalogue texts as formats: message numbers that serve formats with other
// arguments (5501 and 5509 in the section grammar and the include checks)
// must never hand a catalogue text the wrong arguments.
#include <nl_types.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/internal.h"
#include "defs_fixture.h"

namespace {

TEST(CatalogueFormats, SameConversionsTable) {
  struct Case {
    const char *a, *b;
    bool same;
  };
  const Case cases[] = {
      {"%s: %s(%d): x", "%s: %s(%d) y", true},
      {"%d %u %x %c", "%i %d %X %d", true},  // all int in a call
      {"100%% %s", "%s", true},
      {"%-10s %.3f %+5ld", "%s %f %ld", true},
      {"%.*s", "%*s", true},
      {"%s %m", "%s %m", true},
      {"%s: line %d at file %s", "%s: %s around line %d", false},
      {"%s", "%s %s", false},
      {"%d", "%ld", false},
      {"%f", "%Lf", false},
      {"%s", "%p", false},
      {"%*d", "%d", false},
      {"%s %m", "%m %s", false},
      {"%1$s", "%s", false},  // numbered arguments are never taken
      {"%n", "%n", false},
      {"%y", "%y", false},
      {"%", "%", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(ovx::SameConversions(c.a, c.b), c.same);
    EXPECT_EQ(ovx::SameConversions(c.b, c.a), c.same);
  }
  EXPECT_FALSE(ovx::SameConversions(nullptr, "%s"));
}

// In a child of its own (the catalogue decision is made once per process):
// set 23 holds, under 5501, the include check's format, and under 5400 a
// translation that takes the same arguments as the default.
const char kCatalogue[] =
    "$set 23\n"
    "5400 %s(%d): la section %s finit sans nom ('End %s'), %s\n"
    "5501 %s: %s around line %d: traduit\n"
    "5509 %s: ligne %d fichier %s: %s\n";

TEST(CatalogueFormats, ForeignTextsFallBackToTheDefault) {
  ovxtest::TempDir dir;
  const std::string src = dir.Write("ovx.msg", kCatalogue), cat = dir.Join("ovx.cat");
  ovxtest::ChildResult made = ovxtest::RunProgram({"gencat", cat, src});
  ASSERT_TRUE(made.exited && made.exit_code == 0) << made.err;
  const std::string text = dir.Write("f", "stray\nBegin A\n");

  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    setenv("NLSPATH", (dir.path() + "/%N.cat").c_str(), 1);
    I18nInitFlag = 0;
    if (_i18n_init(1) != 0 || I18nRunningFlag != 1) return 2;
    qr_catd = catopen(cat.c_str(), 0);
    if (qr_catd == reinterpret_cast<nl_catd>(-1)) return 3;
    ovx::DefsMessage = [](int, int, int number, const char *t) { std::printf("%d|%s\n", number, t); };
    // 5501 here takes (string, int, string); the catalogue's (string,
    // string, int) would read the line number as a pointer.
    FILE *fp = std::fopen(text.c_str(), "r");
    int line = 0;
    if (getBeginLineWarning(fp, &line, "qrt.shared") == nullptr) return 4;
    std::fclose(fp);
    isSectionEnd("End", "qrt.shared", &line, "Host");
    // The include checks take 5501 and 5509 with the other arguments.
    _qr_openlog("defs", nullptr, 1, "LOG_DEBUG");
    char empty[] = "   ", *cursor = empty, name[4096];
    getIncludeFileName(&cursor, name, "qrt.cluster.c1", 7);
    checkFilePathAndPermission("qrt.cluster.c1", "/dev/null", 8);
    std::fflush(stdout);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "5501|getBeginLineWarning: line 1 at file qrt.shared: section begin expected, ignore line.\n"
            "5400|qrt.shared(2): la section Host finit sans nom ('End Host'), Host\n");
  EXPECT_NE(r.err.find("getIncludeFileName(): qrt.cluster.c1 around line 7: traduit"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("checkFilePathAndPermission(): qrt.cluster.c1 around line 8: Include file </dev/null> is "
                       "not a regular file"),
            std::string::npos)
      << r.err;
}

}  // namespace
