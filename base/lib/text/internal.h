// text/internal.h: internals of the tokenisers shared with the line readers and
// the tests (C++ only, not installed).
#ifndef OVX_TEXT_INTERNAL_H
#define OVX_TEXT_INTERNAL_H

#include <cstddef>

namespace ovx {

// TmpUnitSetting: the value of QRT_ENABLE_TMP_UNIT, null when unset. Defined
// by the configuration layer, above the tokenisers.
const char *TmpUnitSetting();

// ReleaseTokenBuffers frees the heap storage the tokenisers keep between
// calls (the value and word buffers); results handed out before become
// invalid. The line readers' free4words calls it.
void ReleaseTokenBuffers();

// TakeSetWord skips the characters of set at the cursor and copies the run
// up to the next one into out, at most cap characters (out holds cap + 1); a
// longer run comes back in pieces. The cursor rests on the first character
// not copied. Returns out, or null when nothing was copied or line is null.
char *TakeSetWord(char **line, const char *set, char *out, size_t cap);

}  // namespace ovx

#endif
