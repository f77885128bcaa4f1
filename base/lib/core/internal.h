// core/internal.h: internals of the core units shared with higher layers and
// the tests (C++ only, not installed).
#ifndef OVX_CORE_INTERNAL_H
#define OVX_CORE_INTERNAL_H

namespace ovx {

// CatalogueFormat returns the catalogue's text of message |number| of |set|
// when it is a format that takes the same arguments as |dflt| (the same
// kinds in the same order, and the same "%m"-style markers), else |dflt|.
// Several message numbers serve formats with different arguments, and a
// catalogue is outside input: its text is never used as a format blindly. A
// text with "%n" or numbered arguments ("%1$s") is never taken. The result
// is not the caller's.
const char *CatalogueFormat(int set, int number, const char *dflt) __attribute__((format_arg(3)));

// SameConversions: whether the two printf formats take the same arguments,
// as CatalogueFormat decides it.
bool SameConversions(const char *a, const char *b);

// ShiftJisOn: whether two-byte Shift-JIS characters are being kept whole
// (tzk_set_shift_jis); while off, every byte stands for itself.
bool ShiftJisOn();

}  // namespace ovx

#endif
