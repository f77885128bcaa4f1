// hostname_fold.h: host-name keys folded the way equalHost_ compares
// (OVX_INTERNAL_HEADER: C++ only).
//
// Hash indexes of host names must give names that equalHost_ finds equal
// the same key; keeping the folding here, beside equalHost_, keeps every
// index in step with it.
#ifndef OVX_HOSTNAME_FOLD_H
#define OVX_HOSTNAME_FOLD_H

#include <cctype>
#include <cstddef>
#include <cstdint>

namespace ovx {

// HostCaseTable: the locale's case table that equalHost_ folds with; null
// where the C library has none to hand out (equalHost_ then calls tolower).
inline const int32_t *HostCaseTable() {
#ifdef __GLIBC__
  return *__ctype_tolower_loc();
#else
  return nullptr;
#endif
}

// FoldedHostKeys hashes |name| with each byte folded through |lower| (from
// HostCaseTable; tolower where it is null) and calls |key|(hash, whole) for
// the text before each '.' (whole false), then for the whole name (whole
// true); a |key| that returns false ends the walk. Two names are equal to
// equalHost_ only when the whole of the shorter one hashes as the longer
// one up to a dot or its end, so these keys find every name that can match.
template <typename Visit>
void FoldedHostKeys(const char *name, const int32_t *lower, Visit key) {
  uint64_t h = 14695981039346656037ull;
  for (const char *p = name; *p != '\0'; ++p) {
    if (*p == '.' && !key(h, false)) return;
    const auto c = static_cast<unsigned char>(*p);
    const auto folded = static_cast<uint8_t>(lower != nullptr ? lower[c] : std::tolower(c));
    h = (h ^ folded) * 1099511628211ull;
  }
  key(h, true);
}

// HostKeyHash: one key for a host name, its text up to the first dot folded
// as above, so names that equalHost_ finds equal hash alike.
inline size_t HostKeyHash(const char *name) {
  uint64_t k = 0;
  FoldedHostKeys(name, HostCaseTable(), [&k](uint64_t h, bool) {
    k = h;
    return false;
  });
  return static_cast<size_t>(k ^ (k >> 29));
}

}  // namespace ovx

#endif
