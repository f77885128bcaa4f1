// ovx_lines.h: the one logical-line core of the configuration readers
// (OVX_INTERNAL_HEADER: C++ only, not installed). The base library's line
// readers and the plug-in's own ovx.conf reader run the same loop; a dialect
// says where their rules differ, a source where the bytes come from.
#ifndef OVX_LINES_H
#define OVX_LINES_H

#include <stdio.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "ovx_ascii.h"

namespace ovx::lines {

// What a source's Get returns besides a byte.
inline constexpr int kEndOfInput = -1;
inline constexpr int kEndOfWindow = -2;

// ConfDialect: the base library's readers. A '#' between double quotes is
// text; a backslash before a newline joins the lines with one blank; a
// backslash before other white space is dropped.
struct ConfDialect {
  static constexpr bool kQuotedComments = true;
  static constexpr bool kJoinWithBlank = true;
  static constexpr bool kKeepBackslashBeforeSpace = false;
};

// PlainDialect: the plug-in's ovx.conf reader. Every '#' starts a comment; a
// backslash before a newline joins the lines with nothing between them; a
// backslash is kept with whatever character follows it.
struct PlainDialect {
  static constexpr bool kQuotedComments = false;
  static constexpr bool kJoinWithBlank = false;
  static constexpr bool kKeepBackslashBeforeSpace = true;
};

// Byte classes of the core loop: most bytes are stored as they are.
enum : unsigned char { kPlain = 0, kBlankish, kNewline, kQuote, kHash, kBackslash };

inline constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {' ', '\t', '\v', '\f', '\r'}) t[c] = kBlankish;
  t['\n'] = kNewline;
  t['"'] = kQuote;
  t['#'] = kHash;
  t['\\'] = kBackslash;
  return t;
}();

// Bytes that the fast path takes in runs: all but the newline, NUL (the end
// of a text buffer) and, with the comment switch on, '#' and the backslash.
// White space in a run becomes a blank; a double quote toggles the quote
// state on the way.
inline constexpr std::array<std::array<bool, 256>, 2> kRun = [] {
  std::array<std::array<bool, 256>, 2> t{};
  for (int conf = 0; conf < 2; ++conf) {
    for (int c = 1; c < 256; ++c) t[conf][c] = c != '\n' && (!conf || (c != '#' && c != '\\'));
  }
  return t;
}();

#if defined(__SSE2__)
// TabToCrMask marks the bytes of |v| from tab to carriage return (as signed
// bytes, those past 0x7f are below the tab and are not marked).
inline __m128i TabToCrMask(__m128i v) {
  return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('\t' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('\r' + 1)));
}
#endif

// RunLength returns how many of the n bytes at p go in one run. Only when
// all n bytes are there to read (exact) may it look at them sixteen at a
// time; otherwise a NUL byte ends the memory it may touch.
inline size_t RunLength(const unsigned char *p, size_t n, bool conf, bool exact) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a run ends at a newline, a NUL byte and, with
  // the comment switch on, at '#' or a backslash.
  const __m128i newline = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
  const __m128i hash = _mm_set1_epi8('#'), backslash = _mm_set1_epi8('\\');
  for (; exact && i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, nul));
    if (conf) stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, backslash)));
    if (int mask = _mm_movemask_epi8(stop); mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  const std::array<bool, 256> &run = kRun[conf];
  while (i < n && run[p[i]]) ++i;
  return i;
}

// BlankCopy copies the n bytes at p to out, white space (tab to carriage
// return; a run holds no newline) made blanks, and returns how many double
// quotes it copied.
inline unsigned BlankCopy(char *out, const unsigned char *p, size_t n) {
  unsigned quotes = 0;
  size_t j = 0;
#if defined(__SSE2__)
  // Sixteen at a time: bytes from tab to carriage return become blanks.
  const __m128i blank = _mm_set1_epi8(' '), dquote = _mm_set1_epi8('"');
  for (; j + 16 <= n; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
    const __m128i space = TabToCrMask(v);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j),
                     _mm_or_si128(_mm_andnot_si128(space, v), _mm_and_si128(space, blank)));
    if (const int q = _mm_movemask_epi8(_mm_cmpeq_epi8(v, dquote)); q != 0) {
      quotes += static_cast<unsigned>(__builtin_popcount(static_cast<unsigned>(q)));
    }
  }
#endif
  for (; j < n; ++j) {
    unsigned char b = p[j];
    quotes += b == '"';
    out[j] = static_cast<unsigned char>(b - '\t') <= '\r' - '\t' ? ' ' : static_cast<char>(b);
  }
  return quotes;
}

enum class LineEnd { kNewline, kInput, kWindow, kFull };

// SkipInSpan passes over the bytes of a span up to its first newline (or all
// of them), for the comment that holds them.
template <class Src>
void SkipInSpan(Src &src) {
  if (size_t n = src.Span(); n > 0) {
    const unsigned char *p = src.Peek();
    const void *nl = std::memchr(p, '\n', n);
    src.Skip(nl != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - p) : n);
  }
}

// Each source gives bytes one at a time (Get, with Unget for the byte in
// hand) and, where it can, the bytes it already holds in memory (Span bytes
// at Peek, consumed with Skip) for the fast path; SkipComment passes over
// held bytes that a comment drops.
//
// FileSource reads a stream; the caller holds the stream's lock
// (flockfile) for the whole line.
struct FileSource {
  static constexpr bool kExactSpan = true;
  FILE *fp;
#if defined(__GLIBC__)
  // The stream's own buffer: moving its read pointer is what getc_unlocked
  // does byte by byte. The caller holds the stream's lock.
  size_t Span() const { return static_cast<size_t>(fp->_IO_read_end - fp->_IO_read_ptr); }
  const unsigned char *Peek() const { return reinterpret_cast<const unsigned char *>(fp->_IO_read_ptr); }
  void Skip(size_t n) { fp->_IO_read_ptr += n; }
  void SkipComment() { SkipInSpan(*this); }
#else
  size_t Span() const { return 0; }
  const unsigned char *Peek() const { return nullptr; }
  void Skip(size_t) {}
  void SkipComment() {}
#endif
  int Get() {
    int c = getc_unlocked(fp);
    return c == EOF ? kEndOfInput : c;
  }
  void Unget(int c) { ungetc(c, fp); }
};

// ReadLogical reads one logical line from src into line (and the bytes as
// read into raw when KeepRaw) by the rules of Dialect. It stops at a newline,
// the end of input or window, or when a buffer cannot grow. Buf has data,
// size and len, and Room(n), which makes room for n bytes and a terminator
// (false when it cannot).
template <bool KeepRaw, class Dialect, class Src, class Buf>
LineEnd ReadLogical(Src &src, Buf &line, Buf *raw, int *count, bool conf) {
  bool quote = false;
  // room makes space for n bytes in both buffers. When a buffer cannot grow
  // the line ends there, and the byte in hand goes back to the source for
  // the next line rather than being lost.
  auto room = [&](size_t n, int inHand) {
    if (line.Room(n)) {
      if constexpr (!KeepRaw) return true;
      else if (raw->Room(n)) return true;
    }
    src.Unget(inHand);
    return false;
  };
  auto put = [&](int c) {
    if constexpr (KeepRaw) raw->data[raw->len++] = static_cast<char>(c);
    line.data[line.len++] = IsCSpace(c) ? ' ' : static_cast<char>(c);
  };
  auto ended = [](int c) { return c == kEndOfWindow ? LineEnd::kWindow : LineEnd::kInput; };
  for (;;) {
    // Fast path: copy the run of plain bytes the source holds in memory in
    // one go; whatever ends the run goes the byte-by-byte way below.
    if (size_t n = src.Span(); n > 0) {
      size_t space = line.size - 1 - line.len;
      if constexpr (KeepRaw) space = std::min(space, raw->size - 1 - raw->len);
      const unsigned char *p = src.Peek();
      size_t i = RunLength(p, std::min(n, space), conf, Src::kExactSpan);
      // Blank out white space and toggle the quote state once per double
      // quote.
      quote ^= (BlankCopy(line.data + line.len, p, i) & 1) != 0;
      if (i > 0) {
        line.len += i;
        if constexpr (KeepRaw) {
          std::memcpy(raw->data + raw->len, p, i);
          raw->len += i;
        }
        src.Skip(i);
      }
    }
    int c = src.Get();
    if (c < 0) return ended(c);
    switch (kClass[static_cast<unsigned char>(c)]) {
      case kPlain:  // stored as it is (a NUL byte, or a byte past a span)
        if (line.len + 1 >= line.size && !room(1, c)) return LineEnd::kFull;
        if constexpr (KeepRaw) {
          if (raw->len + 1 >= raw->size && !room(1, c)) return LineEnd::kFull;
          raw->data[raw->len++] = static_cast<char>(c);
        }
        line.data[line.len++] = static_cast<char>(c);
        continue;
      case kNewline:  // not stored
        ++*count;
        return LineEnd::kNewline;
      case kQuote:  // toggles in both modes
        quote = !quote;
        break;
      case kHash:
        if (conf && (!Dialect::kQuotedComments || !quote)) {
          for (;;) {
            src.SkipComment();
            c = src.Get();
            if (c < 0) return ended(c);
            if (c == '\n') {
              ++*count;
              return LineEnd::kNewline;
            }
          }
        }
        break;
      case kBackslash:
        if (conf) {
          // Room for the pair first, so only the byte in hand goes back.
          if (!room(2, c)) return LineEnd::kFull;
          int n = src.Get();
          if (n < 0) return ended(n);  // a backslash at the very end is dropped
          if (n == '\n') {
            ++*count;
            if constexpr (!Dialect::kJoinWithBlank) continue;
          } else if (Dialect::kKeepBackslashBeforeSpace || !IsCSpace(n)) {
            put('\\');
          }
          // The escaped byte is stored without being examined.
          put(n);
          continue;
        }
        break;
      default:  // other white space, stored as a blank
        break;
    }
    if (!room(1, c)) return LineEnd::kFull;
    put(c);
  }
}

}  // namespace ovx::lines

#endif
