// lib.gpu.cpp: tokens of name:value resource texts and GPU partition requests.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib.gpu.h"
#include "lib.i18n.h"
#include "lib.err.h"
#include "lib.misc.h"
#include "ovx_ascii.h"

extern "C" {

// Cuts resource texts into tokens and turns them into integer pairs or checked GPU partition
// requests. The caller's cursor carries the position between calls: getNextToken advances it, and
// getValPair and parseMigReq read through it. Tokens share one static buffer, so a result must be
// used before the next read. The table is indexed by slice count and backs the size check.
const int GI_slice_map[8] = {0, 1, 1, 1, 1, 0, 0, 1};

int trimSpaces(char** str) {
  if (str == nullptr || *str == nullptr || **str == '\0') return -1;
  char* p = *str;
  // The blanks are overwritten in place, so the text must be writable.
  for (; *p != '\0' && ovx::IsCSpace(*p); ++p) *p = '\0';
  *str = p;
  if (*p == '\0') return -1;
  char* end = p + std::strlen(p) - 1;
  for (; end > p && ovx::IsCSpace(*end); --end) *end = '\0';
  return 0;
}

char* getNextToken(char** sp) {
  static char token[512];
  if (sp == nullptr || *sp == nullptr || **sp == '\0') return nullptr;
  char* p = *sp;
  // Skips just one separator, so "a::b" gives "a", an empty token, then "b".
  if (*p == ':' || *p == '=' || *p == ' ') ++p;
  char* colon = tzk_strchr(p, ':');
  char* equal = tzk_strchr(p, '=');
  char* end = colon == nullptr ? equal : (equal == nullptr || colon < equal ? colon : equal);
  size_t len = end == nullptr ? std::strlen(p) : static_cast<size_t>(end - p);
  if (len >= sizeof token) return nullptr;
  std::memcpy(token, p, len);
  token[len] = '\0';
  *sp = p + len;
  char* t = token;
  // A blank token makes this return -1, which is ignored because an empty token is a valid result.
  trimSpaces(&t);
  return t;
}

int getValPair(char** resReq, int* val1, int* val2) {
  if (val1 == nullptr || val2 == nullptr) return -1;
  *val1 = INT_MAX;
  *val2 = INT_MAX;
  // Taken before the read, which moves the cursor.
  bool textLeft = resReq != nullptr && *resReq != nullptr && **resReq != '\0';
  char* token = getNextToken(resReq);
  // A token too long to read leaves the cursor where it was: that is bad
  // input, not "nothing given", or a caller reading to the end would spin.
  if (token == nullptr) return textLeft ? -1 : 0;
  if (*token == '\0') return 0;
  char* second = std::strpbrk(token, ",/");
  if (second != nullptr) *second++ = '\0';
  char* first = token;
  bool hasFirst = *first != '\0';
  bool hasSecond = second != nullptr && *second != '\0';
  // A lone "," fails, while "4," passes and leaves the second value at INT_MAX.
  if ((!hasFirst && !hasSecond) || (hasFirst && !isint_(first)) || (hasSecond && !isint_(second))) return -1;
  if (hasFirst) *val1 = std::atoi(first);
  if (hasSecond) *val2 = std::atoi(second);
  return 0;
}

int isValidMigReq(int gi_slice, int ci_slice) {
  // The range test comes first because it keeps the table index within bounds.
  if (gi_slice < 1 || gi_slice > 7 || !GI_slice_map[gi_slice]) return 0;
  if (ci_slice < 1 || ci_slice > gi_slice) return 0;
  if (gi_slice == 4 && ci_slice == 3) return 0;
  if (gi_slice == 7 && (ci_slice == 5 || ci_slice == 6)) return 0;
  return 1;
}

int parseMigReq(char** resreq, migReq_t* migReq) {
  if (migReq == nullptr) return -12;
  char* token = getNextToken(resreq);
  if (token == nullptr || trimSpaces(&token) != 0) return -12;
  char* copy = putstr_(token);
  if (copy == nullptr) return -5;
  char* slash = tzk_strchr(copy, '/');
  // Without a slash both parts are the same text, so "3" is checked as 3/3.
  char* ci = copy;
  if (slash != nullptr) {
    *slash = '\0';
    ci = slash + 1;
  }
  bool ints = isint_(copy) && isint_(ci);
  int gi_slice = ints ? std::atoi(copy) : 0;
  int ci_slice = ints ? std::atoi(ci) : 0;
  std::free(copy);
  // The cursor has already passed the token, even when the request is refused.
  if (!ints || !isValidMigReq(gi_slice, ci_slice)) return -3;
  migReq->giSlice = gi_slice;
  migReq->ciSlice = ci_slice;
  return 0;
}

}  // extern "C"
