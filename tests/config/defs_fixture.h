// defs_fixture.h: what the tests of the definition-file units share: the
// messages they wrote, files made from text, and key lists.
#ifndef OVX_TEST_DEFS_FIXTURE_H
#define OVX_TEST_DEFS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "base.h"
#include "config/internal.h"
#include "support.h"

namespace defstest {

struct Msg {
  int level;
  int set;
  int number;
  std::string text;
};

inline std::vector<Msg> g_msgs;

inline void Capture(int level, int set, int number, const char *text) {
  g_msgs.push_back({level, set, number, text});
}

// Numbers lists "set/number" of the messages written, in order.
inline std::vector<std::string> Numbers() {
  std::vector<std::string> out;
  for (const Msg &m : g_msgs) out.push_back(std::to_string(m.set) + "/" + std::to_string(m.number));
  return out;
}

// DefsTest captures the messages, keeps QRT_CONF_WARNING unset around each
// case, and makes files from text; it restores the message sink and closes
// the files it opened.
class DefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ovx::DefsMessage;
    ovx::DefsMessage = Capture;
    g_msgs.clear();
  }
  void TearDown() override {
    ovx::DefsMessage = saved_;
    for (FILE *f : files_) std::fclose(f);
    free4words();
  }

  // Open writes |text| to a new file and opens it for reading.
  FILE *Open(const std::string &text) {
    std::string path = dir_.Write("f" + std::to_string(files_.size()), text);
    FILE *f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr);
    files_.push_back(f);
    return f;
  }

  static bool Warned() {
    const char *w = std::getenv("QRT_CONF_WARNING");
    return w != nullptr && std::string(w) == "y";
  }

  ovxtest::TempDir dir_;
  ovxtest::ScopedEnv warning_{"QRT_CONF_WARNING", std::nullopt};

 private:
  ovx::DefsMessageFn saved_ = nullptr;
  std::vector<FILE *> files_;
};

// KeyList is a null-terminated keymap array over the given names, every
// position -1 and every value null at first; it frees what is left in it.
class KeyList {
 public:
  KeyList(std::initializer_list<const char *> names) {
    for (const char *n : names) keys_.push_back({n, nullptr, -1});
    keys_.push_back({nullptr, nullptr, -1});
  }
  ~KeyList() {
    for (keymap &k : keys_) std::free(k.val);
  }
  KeyList(const KeyList &) = delete;
  KeyList &operator=(const KeyList &) = delete;

  keymap *get() { return keys_.data(); }
  keymap &operator[](size_t i) { return keys_[i]; }
  size_t size() const { return keys_.size() - 1; }

  // Values lists each value, "<null>" for none.
  std::vector<std::string> Values() const {
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < keys_.size(); ++i) out.push_back(keys_[i].val != nullptr ? keys_[i].val : "<null>");
    return out;
  }
  std::vector<int> Positions() const {
    std::vector<int> out;
    for (size_t i = 0; i + 1 < keys_.size(); ++i) out.push_back(keys_[i].position);
    return out;
  }

 private:
  std::vector<keymap> keys_;
};

}  // namespace defstest

#endif
