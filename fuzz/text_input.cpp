// Fuzzes the helpers that take text from outside (command arguments,
// configuration values): escape conversions, separator search, number checks
// and the port range, checking the invariants each promises.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"

namespace {

// Aborting, unlike assert, also works when NDEBUG is defined, and libFuzzer reports the input as a
// crash.
void Check(bool ok) {
  if (!ok) std::abort();
}

void Conversions(const std::string &text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  const size_t before = std::strlen(buf.data());
  convertToUTF8(buf.data());
  // The rewrite is in place and only ever shortens the text.
  Check(std::strlen(buf.data()) <= before);
  if (text.find("\\u") == std::string::npos) Check(std::strcmp(buf.data(), text.c_str()) == 0);

  std::vector<std::vector<char>> args;
  size_t start = 0;
  // Each line becomes one argument, up to eight. The <= lets empty text give one empty argument,
  // and "a\n" gives "a" and then "": start becomes 2, equal to the size, for one last pass.
  while (start <= text.size() && args.size() < 8) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string arg = text.substr(start, end - start);
    args.emplace_back(arg.begin(), arg.end());
    args.back().push_back('\0');
    start = end + 1;
  }
  std::vector<char *> argv;
  std::vector<size_t> lengths;
  for (auto &a : args) {
    argv.push_back(a.data());
    // Lengths are taken before the call because qr_convertInput rewrites the arguments in place.
    lengths.push_back(std::strlen(a.data()));
  }
  qr_convertInput(static_cast<int>(argv.size()), argv.data());
  for (size_t i = 0; i < argv.size(); ++i) Check(std::strlen(argv[i]) <= lengths[i]);
}

void Searches(const char *s, size_t len) {
  for (int mode = 0; mode < 2; ++mode) {
    tzk_set_shift_jis(mode);
    for (int c : {int{'\\'}, int{','}, int{'-'}, 0x81, 0}) {
      const char *first = tzk_strchr(s, c);
      const char *last = tzk_strrchr(s, c);
      // A search for 0 may return the terminator at s + len. The backward search may not: for 0 it
      // returns null, where strrchr would return the terminator.
      Check(first == nullptr || (first >= s && first <= s + len));
      Check(last == nullptr || (last >= s && last < s + len));
      // Only mode 0 must match the C library, since in Shift-JIS a byte such as 0x5C can be the
      // second half of a character.
      if (mode == 0) {
        Check(first == std::strchr(s, c));
        Check(c == 0 ? last == nullptr : last == std::strrchr(s, c));
      }
    }
  }
  // The mode outlives the call, so it is put back before the next input runs.
  tzk_set_shift_jis(0);
}

void Numbers(const char *s) {
  if (islongint_(s)) Check(isdigitstr_(s));
  if (isdigitstr_(s)) Check(isfloatstr_(s));
  if (isint_(s)) {
    long v = std::strtol(s, nullptr, 10);
    // Both arms equal v, so isint_ must refuse what an int cannot hold, such as "2147483648".
    // INT_MAX is also the failure result checked below.
    Check(my_atoi(s, INT_MAX, INT_MIN) == (v == INT_MAX ? INT_MAX : v));
  } else {
    Check(my_atoi(s, INT_MAX, INT_MIN) == INT_MAX);
  }
  if (!isanumber_(s)) Check(my_strtodf(s) == 0.0);
  (void)my_atoll(s, LLONG_MAX, LLONG_MIN);
  (void)atoi64_(s);
  (void)my_atof(s, 1e30f, -1e30f);
  unsigned short low = 1, high = 2;
  parseZewsPortRange(s, &low, &high);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("QRT_CONVERT_8BIT_INPUT", "y", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  const char *s = text.c_str();
  const size_t len = std::strlen(s);
  // Cutting at the first NUL makes text.size() equal strlen, which the comparisons in Conversions
  // rely on.
  Conversions(std::string(s, len));
  Searches(s, len);
  Numbers(s);
  return 0;
}
