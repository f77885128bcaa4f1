// lib.readers.cpp: logical-line readers over files, texts, descriptors and
// byte windows of files. One core loop serves every family; the families
// differ only in where their bytes come from and in which storage the line
// lands.
#include "lib.readers.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.syslog.h"
#include "lib.words.h"
#include "core/internal.h"
#include "ovx_alloc.h"
#include "internal.h"
#include "ovx_ascii.h"
#include "ovx_lines.h"
#include "text/internal.h"

namespace {

void DefaultReaderMessage(int level, int set, int number, const char *format, const char *func,
                          const char *file, int line, const char *path) {
  // Formats with three places ignore the path argument. Numbers such as 5501
  // and 5509 also serve the section grammar with other arguments, so a
  // catalogue text is taken only when it takes this format's arguments.
  qr_syslog(level, ovx::CatalogueFormat(set, number, format), func, file, line, path);
}

}  // namespace

namespace ovx {

ReaderMessageFn ReaderMessage = DefaultReaderMessage;

}  // namespace ovx

namespace {

using ovx::IsCSpace;
using ovx::lines::FileSource;
using ovx::lines::SkipInSpan;

constexpr size_t kLineStart = 4352;    // first size of a line buffer
constexpr size_t kSpliceStart = 4096;  // first size of the spliced line
constexpr int kBlockSize = 32768;      // read-ahead of getc2 and default window block
using ovx::lines::kEndOfInput;
using ovx::lines::kEndOfWindow;
using ovx::lines::LineEnd;

// LineBuf is one growable line. It is kept between calls (a returned line is
// only promised until the next call) and grows by doubling, so a hostile
// megabyte-long line costs linear time.
struct LineBuf {
  char *data = nullptr;
  size_t size = 0;
  size_t len = 0;
  size_t limit = SIZE_MAX / 2;

  bool Open(size_t initial) {
    len = 0;
    if (data != nullptr) return true;
    data = static_cast<char *>(ovx::Malloc(initial));
    if (data == nullptr) return false;
    size = initial;
    return true;
  }
  bool Grow() {
    if (size >= limit) return false;
    size_t want = size * 2 > limit ? limit : size * 2;
    void *p = ovx::Realloc(data, want);
    if (p == nullptr) return false;
    data = static_cast<char *>(p);
    size = want;
    return true;
  }
  // Room makes room for n more bytes and the terminator.
  bool Room(size_t n) {
    while (len + n >= size) {
      if (!Grow()) return false;
    }
    return true;
  }
  // Push keeps room for the terminator.
  bool Push(char c) {
    if (!Room(1)) return false;
    data[len++] = c;
    return true;
  }
  char *Finish() {
    data[len] = '\0';
    return data;
  }
  void Release() {
    std::free(data);
    data = nullptr;
    size = len = 0;
  }
};

// Module storage of the families (one copy per process).
LineBuf g_line;      // logical line of the file reader
LineBuf g_raw;       // the same line as read
LineBuf g_bufLine;   // line of the text-buffer reader
LineBuf g_fdLine;    // line of the descriptor reader
LineBuf g_splice;    // spliced line

// Read-ahead block of getc2.
char g_block[kBlockSize];
int g_blockPos = 0;
int g_blockLen = 0;


// Conclude cuts the trailing blanks and decides what the caller gets: null at
// the end of input when the line holds nothing but blanks.
template <bool KeepRaw>
char *Conclude(LineEnd end, LineBuf &line, LineBuf *raw, int *count, bool countPartial) {
  bool had = line.len > 0;
  while (line.len > 0 && line.data[line.len - 1] == ' ') --line.len;
  bool blank = line.len == 0;
  if (blank && had) line.data[line.len++] = ' ';  // a line of blanks is one blank
  if constexpr (KeepRaw) raw->Finish();
  line.Finish();
  if (end == LineEnd::kInput || end == LineEnd::kWindow) {
    if (blank) return nullptr;
    if (countPartial) ++*count;
  }
  return line.data;
}

bool IsBlankLine(const char *l) { return l[0] == '\0' || (l[0] == ' ' && l[1] == '\0'); }

// The sources of the other families, beside the core's FileSource.
struct TextSource {
  static constexpr bool kExactSpan = false;
  char **sp;
  // The text ends at its NUL byte, which stops every run.
  size_t Span() const { return SIZE_MAX; }
  const unsigned char *Peek() const { return reinterpret_cast<const unsigned char *>(*sp); }
  void Skip(size_t n) { *sp += n; }
  void SkipComment() {
    while (**sp != '\0' && **sp != '\n') ++*sp;
  }
  int Get() { return getbufc(sp); }
  void Unget(int) { --*sp; }
};

struct DescriptorSource {
  static constexpr bool kExactSpan = true;
  FILE *fp;
  size_t Span() const { return static_cast<size_t>(g_blockLen - g_blockPos); }
  const unsigned char *Peek() const { return reinterpret_cast<const unsigned char *>(g_block + g_blockPos); }
  void Skip(size_t n) { g_blockPos += static_cast<int>(n); }
  void SkipComment() { SkipInSpan(*this); }
  int Get() { return getc2(fp); }
  void Unget(int) { --g_blockPos; }
};

// WindowSource delivers the bytes of a FILEHANDLER's window: NUL bytes at the
// start of a block, trailing NUL bytes and blocks of nothing but NUL bytes
// are passed over, and the window's bound gives kEndOfWindow.
struct WindowSource {
  static constexpr bool kExactSpan = true;
  FILEHANDLER *h;

  // Every byte is counted against the window, so none is taken in runs.
  size_t Span() const { return 0; }
  const unsigned char *Peek() const { return nullptr; }
  void Skip(size_t) {}
  void SkipComment() {}

  static void Advance(FILEHANDLER *h, int64_t n) {
    // The offset field is 32-bit; a window that long saturates instead of
    // wrapping.
    int64_t v = static_cast<int64_t>(h->offset) + n;
    h->offset = v > INT_MAX ? INT_MAX : static_cast<int>(v);
  }

  int Get() {
    int64_t skipped = 0;  // size of blocks of NUL bytes, counted once data follows
    while (h->pos >= h->length) {
      std::memset(h->buf, 0, static_cast<size_t>(h->bufsize));
      ssize_t n = ::read(fileno(h->fp), h->buf, static_cast<size_t>(h->bufsize));
      if (n <= 0) {
        h->pos = h->length = 0;
        return kEndOfInput;
      }
      Advance(h, skipped);
      skipped = 0;
      int end = static_cast<int>(n);
      while (end > 0 && h->buf[end - 1] == '\0') --end;
      if (end == 0) {
        skipped = n;
        continue;
      }
      int start = 0;
      while (h->buf[start] == '\0') ++start;
      Advance(h, start);
      h->pos = start;
      h->length = end;
    }
    // The bound is tested only once a byte is in hand: with none left the
    // input has ended, even when the window ends there too. The byte stays
    // in the block, so every later call says the same.
    if (h->epos > 0 && h->offset >= h->epos) return kEndOfWindow;
    Advance(h, 1);
    return static_cast<unsigned char>(h->buf[h->pos++]);
  }
  void Unget(int) {
    --h->pos;
    Advance(h, -1);
  }
};

// ReadFamily runs one logical-line read of a family and concludes it.
template <bool KeepRaw, class Src>
char *ReadFamily(Src src, LineBuf &line, LineBuf *raw, int *count, int confFormat,
                 bool countPartial, LineEnd *endOut = nullptr) {
  LineEnd end = ovx::lines::ReadLogical<KeepRaw, ovx::lines::ConfDialect>(src, line, raw, count, confFormat != 0);
  if (endOut != nullptr) *endOut = end;
  return Conclude<KeepRaw>(end, line, raw, count, countPartial);
}

// ReadPlain reads one line of a family that keeps no copy as read, into
// line.
template <class Src>
char *ReadPlain(Src src, LineBuf &line, int *LineCount, int confFormat, LineEnd *end = nullptr) {
  int unused = 0;
  if (LineCount == nullptr) LineCount = &unused;
  if (!line.Open(kLineStart)) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  // Only the file family counts a last line without a newline.
  return ReadFamily<false>(src, line, nullptr, LineCount, confFormat, false, end);
}

// Report writes one message of set 23 at LOG_ERR.
void Report(int number, const char *format, const char *func, const char *file, int line,
            const char *path = "") {
  ovx::ReaderMessage(LOG_ERR, 23, number, format, func, file != nullptr ? file : "", line,
                     path != nullptr ? path : "");
}

void *Allocate(size_t n) { return ovx::Malloc(n); }

}  // namespace

// ---------------------------------------------------------------------------
// File, text-buffer and descriptor families.

extern "C" {

char *getNextLineD2_(FILE *fp, int *LineCount, int confFormat, char **originLine, int keepOrigin) {
  qrerrno = 0;
  if (fp == nullptr) return nullptr;
  int unused = 0;
  if (LineCount == nullptr) LineCount = &unused;
  bool keep = keepOrigin != 0;
  if (!g_line.Open(kLineStart) || (keep && !g_raw.Open(kLineStart))) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  flockfile(fp);
  char *l = keep ? ReadFamily<true>(FileSource{fp}, g_line, &g_raw, LineCount, confFormat, true)
                 : ReadFamily<false>(FileSource{fp}, g_line, nullptr, LineCount, confFormat, true);
  funlockfile(fp);
  if (l == nullptr) {
    // End of input: nothing is kept for a file that is used up.
    g_line.Release();
    g_raw.Release();
    return nullptr;
  }
  if (keep && originLine != nullptr) *originLine = g_raw.data;
  return l;
}

char *getNextLineD_(FILE *fp, int *LineCount, int confFormat) {
  return getNextLineD2_(fp, LineCount, confFormat, nullptr, 0);
}

char *getNextLineC_(FILE *fp, int *LineCount, int confFormat) {
  char *l;
  while ((l = getNextLineD_(fp, LineCount, confFormat)) != nullptr && IsBlankLine(l)) {
  }
  return l;
}

char *getNextLine_(FILE *fp, int confFormat) {
  int count = 0;
  return getNextLineC_(fp, &count, confFormat);
}

int getbufc(char **buf) {
  if (buf == nullptr || *buf == nullptr || **buf == '\0') return kEndOfInput;
  return static_cast<unsigned char>(*(*buf)++);
}

char *getBufNextLineD_(char **sp, int *LineCount, int confFormat) {
  qrerrno = 0;
  if (sp == nullptr || *sp == nullptr) return nullptr;
  return ReadPlain(TextSource{sp}, g_bufLine, LineCount, confFormat);
}

char *getBufNextLineC_(char **sp, int *LineCount, int confFormat) {
  char *l;
  while ((l = getBufNextLineD_(sp, LineCount, confFormat)) != nullptr && IsBlankLine(l)) {
  }
  return l;
}

int getc2(FILE *fp) {
  if (g_blockPos >= g_blockLen) {
    ssize_t n = fp != nullptr ? ::read(fileno(fp), g_block, sizeof g_block) : -1;
    if (n <= 0) {
      g_blockPos = g_blockLen = 0;
      return kEndOfInput;
    }
    g_blockPos = 0;
    g_blockLen = static_cast<int>(n);
  }
  return static_cast<unsigned char>(g_block[g_blockPos++]);
}

char *_getNextLine_(FILE *fp, int *LineCount, int confFormat) {
  qrerrno = 0;
  if (fp == nullptr) return nullptr;
  return ReadPlain(DescriptorSource{fp}, g_fdLine, LineCount, confFormat);
}

// ---------------------------------------------------------------------------
// Continuations and the include filter.

int checkLineFeed(const char *line) {
  if (line == nullptr) return 0;
  for (const char *p = line; *p != '\0'; ++p) {
    if (*p == '\\' && (p[1] == '\0' || p[1] == '\r')) return 1;
  }
  return 0;
}

void subNewLine_(char *instr) {
  if (instr == nullptr) return;
  char *out = instr;
  for (const char *p = instr; *p != '\0'; ++p) {
    if (*p != '\n') *out++ = *p;
  }
  *out = '\0';
}

char *spliceLine(char *line, FILE *fp, int *LineCount) {
  if (line == nullptr) return nullptr;
  if (!g_splice.Open(kSpliceStart)) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  const char *p = line;
  while (*p != '\0') {
    if (*p == '\\' && (p[1] == '\0' || p[1] == '\r')) {
      // The rest of this text is given up for the next physical line; the
      // reader may reuse the storage line points into, and that is fine now.
      char *next = getNextLineC_(fp, LineCount, 0);
      if (next == nullptr || !g_splice.Push(' ')) break;
      p = next;
      continue;
    }
    // The text up to the next backslash goes over in one copy; when there is
    // no room for all of it, byte by byte as far as memory allows.
    const size_t run = *p == '\\' ? 1 : static_cast<size_t>(strchrnul(p, '\\') - p);
    if (g_splice.Room(run)) {
      std::memcpy(g_splice.data + g_splice.len, p, run);
      g_splice.len += run;
      p += run;
      continue;
    }
    if (!g_splice.Push(*p)) break;
    ++p;
  }
  return g_splice.Finish();
}

}  // extern "C"

namespace {

enum class PlainLine { kNone, kBlank, kTaken };

// TakePlainLine takes a physical line that the stream's buffer holds whole
// straight into the spliced line, where getNextLineC_ and spliceLine would
// have copied it twice: one with no NUL byte and no continuation, that
// fits both line buffers as they are (so the allocations are those of the
// long way). kBlank for a blank line, passed over and counted; kNone leaves
// the stream as it was.
PlainLine TakePlainLine(FILE *fp, int *LineCount) {
#if defined(__GLIBC__)
  if (fp == nullptr || g_line.data == nullptr || g_splice.data == nullptr) return PlainLine::kNone;
  flockfile(fp);
  FileSource src{fp};
  const size_t n = src.Span();
  const unsigned char *p = src.Peek();
  // The first newline or NUL byte; a line must end at a newline.
  const size_t len = n > 0 ? ovx::lines::RunLength(p, n, false, true) : 0;
  size_t kept = len;
  while (kept > 0 && IsCSpace(static_cast<char>(p[kept - 1]))) --kept;
  if (len == n || p[len] != '\n' || len + 2 >= std::min(g_line.size, g_splice.size) ||
      (kept > 0 && p[kept - 1] == '\\')) {
    funlockfile(fp);
    return PlainLine::kNone;
  }
  qrerrno = 0;
  ovx::lines::BlankCopy(g_splice.data, p, kept);
  g_splice.len = kept;
  g_splice.Finish();
  src.Skip(len + 1);
  funlockfile(fp);
  ++*LineCount;
  return kept == 0 ? PlainLine::kBlank : PlainLine::kTaken;
#else
  (void)fp;
  (void)LineCount;
  return PlainLine::kNone;
#endif
}

}  // namespace

extern "C" {

char *getNextLineFilterInclude(FILE *fp, int *LineCount, int /*confFormat*/, const char *qrfile,
                               int *includeFlag, int *checkErrorFlag) {
  int unused = 0;
  if (LineCount == nullptr) LineCount = &unused;
  for (;;) {
    char *l;
    const PlainLine plain = TakePlainLine(fp, LineCount);
    if (plain == PlainLine::kBlank) continue;
    if (plain == PlainLine::kTaken) {
      l = g_splice.data;
    } else {
      l = getNextLineC_(fp, LineCount, 0);
      if (l == nullptr) return nullptr;
      l = spliceLine(l, fp, LineCount);
      if (l == nullptr) return nullptr;
    }
    while (IsCSpace(*l)) ++l;
    if (*l == '\0') continue;
    if (*l != '#') {
      if (char *hash = tzk_strchr(l, '#'); hash != nullptr) *hash = '\0';
      return l;
    }
    char *cursor = l;
    char *word = getNextWord_(&cursor);
    if (word != nullptr && strcasecmp(word, "#include") == 0) {
      if (includeFlag != nullptr && *includeFlag == 1) {
        Report(5508,
               "%s: %s around line %d: Cannot use #include syntax in a file that is already "
               "included in configuration. #include line ignored.",
               "getNextLineFilterInclude()", qrfile, *LineCount);
      } else {
        Report(5509,
               "%s: %s around line %d: All configuration #include lines must come before any "
               "sections in the configuration file. #include line ignored.",
               "getNextLineFilterInclude()", qrfile, *LineCount);
      }
      if (checkErrorFlag != nullptr) *checkErrorFlag = 1;
    }
  }
}

int getIncludeFileName(char **line, char *fileName, const char *qrfile, int LineNum) {
  static constexpr char kFunc[] = "getIncludeFileName()";
  if (line == nullptr || *line == nullptr || fileName == nullptr) return 0;
  while (IsCSpace(**line)) ++*line;
  const char *open = *line;
  if (*open == '\0') {
    Report(5501,
           "%s: %s around line %d: There is nothing after #include. Specify a valid absolute "
           "file path enclosed by double quotes. #include line ignored.",
           kFunc, qrfile, LineNum);
    return 0;
  }
  if (*open != '"') {
    Report(5501,
           "%s: %s around line %d: File path must be enclosed by double quotes. #include line "
           "ignored.",
           kFunc, qrfile, LineNum);
    return 0;
  }
  if (checkLineFeed(open) == 1) {
    Report(5500,
           "%s: %s around line %d: Include file path cannot contain a line feed character "
           "(\"\\\"). #include line ignored.",
           kFunc, qrfile, LineNum);
    return 0;
  }
  const char *end = std::strchr(open + 1, '#');
  if (end == nullptr) end = open + std::strlen(open);
  const char *close = end - 1;
  while (close > open && IsCSpace(*close)) --close;
  if (close == open || *close != '"') {
    Report(5503,
           "%s: %s around line %d: File path must be enclosed by double quotes. #include line "
           "ignored.",
           kFunc, qrfile, LineNum);
    return 0;
  }
  size_t n = static_cast<size_t>(close - open - 1);
  if (n > 4095) {
    Report(5502,
           "%s: %s(%d): The file path cannot be longer that 4096 characters. #include line "
           "ignored.",
           kFunc, qrfile, LineNum);
    return 0;
  }
  std::memcpy(fileName, open + 1, n);
  fileName[n] = '\0';
  return 1;
}

int isRelativePath(const char *path) { return path == nullptr || path[0] != '/' ? 1 : 0; }

int checkFilePathAndPermission(const char *localFile, const char *qrtIncFile, int lineNum) {
  static constexpr char kFunc[] = "checkFilePathAndPermission()";
  static constexpr char kMissing[] =
      "%s: %s around line %d: File path <%s> is not valid or does not exist. Specify a valid "
      "absolute file path enclosed by double quotes. #include line ignored.";
  if (qrtIncFile == nullptr || qrtIncFile[0] == '\0') {
    Report(5503,
           "%s: %s around line %d: You must specify a valid absolute file path enclosed by "
           "double quotes. #include line ignored.",
           kFunc, localFile, lineNum);
    return -1;
  }
  if (isRelativePath(qrtIncFile)) {
    Report(5504, kMissing, kFunc, localFile, lineNum, qrtIncFile);
    return -1;
  }
  struct stat st;
  if (::stat(qrtIncFile, &st) != 0) {
    Report(5505, kMissing, kFunc, localFile, lineNum, qrtIncFile);
    return -1;
  }
  // The file type is compared whole: the regular-file bit alone is also set
  // in the type of a socket.
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return 0;
  Report(5509,
         "%s: %s around line %d: Include file <%s> is not a regular file or a link to regular "
         "file. Specify a valid absolute file path enclosed by double quotes. #include line "
         "ignored.",
         kFunc, localFile, lineNum, qrtIncFile);
  return -1;
}

int free4words(void) {
  ovx::ReleaseTokenBuffers();
  g_line.Release();
  g_raw.Release();
  g_bufLine.Release();
  g_fdLine.Release();
  g_splice.Release();
  return 0;
}

// ---------------------------------------------------------------------------
// Windowed reader.

void _closefile_(FILEHANDLER *handler) {
  if (handler == nullptr) return;
  if (handler->fp != nullptr) std::fclose(handler->fp);
  std::free(handler->path);
  std::free(handler->buf);
  std::free(handler->linebuf);
  std::free(handler);
}

FILEHANDLER *_openfile_(const char *path, const char *mode, int bufsize, int64_t spos, int64_t epos) {
  if (path == nullptr || mode == nullptr || bufsize < 0) return nullptr;
  auto *h = static_cast<FILEHANDLER *>(Allocate(sizeof(FILEHANDLER)));
  if (h == nullptr) return nullptr;
  std::memset(h, 0, sizeof *h);
  h->bufsize = bufsize != 0 ? bufsize : kBlockSize;
  size_t plen = std::strlen(path) + 1;
  h->fp = std::fopen(path, mode);
  h->path = static_cast<char *>(Allocate(plen));
  h->buf = static_cast<char *>(Allocate(static_cast<size_t>(h->bufsize)));
  if (h->fp == nullptr || h->path == nullptr || h->buf == nullptr ||
      (spos > 0 && ::lseek(fileno(h->fp), static_cast<off_t>(spos), SEEK_SET) < 0)) {
    _closefile_(h);
    return nullptr;
  }
  std::memcpy(h->path, path, plen);
  std::memset(h->buf, 0, static_cast<size_t>(h->bufsize));
  h->spos = spos;
  h->epos = epos;
  return h;
}

char *_getNextLine3_(FILEHANDLER *handler, int *LineCount, int confFormat, int *eof) {
  if (eof != nullptr) *eof = 0;
  qrerrno = 0;
  if (handler == nullptr || handler->fp == nullptr) return nullptr;
  // The handler owns its line; the size field is an int, so the line stops
  // growing there.
  LineBuf line{handler->linebuf, static_cast<size_t>(handler->linesize), 0, INT_MAX};
  LineEnd end = LineEnd::kNewline;
  char *l = ReadPlain(WindowSource{handler}, line, LineCount, confFormat, &end);
  handler->linebuf = line.data;
  handler->linesize = static_cast<int>(line.size);
  if (l == nullptr && end == LineEnd::kInput && eof != nullptr) *eof = 1;
  return l;
}

char *getNextWord3_(FILEHANDLER *handler, char *word, int wordlen, int *LineCount, int *eof) {
  if (eof != nullptr) *eof = 0;
  if (handler == nullptr || handler->fp == nullptr || word == nullptr || LineCount == nullptr ||
      wordlen <= 1)
    return nullptr;
  WindowSource src{handler};
  auto isBreak = [&](int c) {
    if (c == '\n') ++*LineCount;
    return c == ' ' || c == '\t' || c == '\n';
  };
  int c;
  while (isBreak(c = src.Get())) {
  }
  if (c < 0) {
    if (c == kEndOfInput && eof != nullptr) *eof = 1;
    return nullptr;
  }
  int n = 0;
  word[n++] = static_cast<char>(c);
  // A word longer than the buffer stops short of its next byte, which is not
  // read: the rest comes back with the next call.
  while (n < wordlen - 1) {
    c = src.Get();
    if (c < 0 || isBreak(c)) break;
    word[n++] = static_cast<char>(c);
  }
  word[n] = '\0';
  return word;
}

int read3_(FILEHANDLER *handler, char *buf, int len, int *LineCount, int *eof) {
  if (eof != nullptr) *eof = 0;
  if (handler == nullptr || handler->fp == nullptr || buf == nullptr || LineCount == nullptr ||
      len <= 0)
    return -1;
  FILEHANDLER *h = handler;
  int copied = 0;
  while (copied < len) {
    if (h->pos >= h->length) {
      ssize_t n = ::read(fileno(h->fp), h->buf, static_cast<size_t>(h->bufsize));
      if (n <= 0) {
        h->pos = h->length = 0;
        break;
      }
      h->pos = 0;
      h->length = static_cast<int>(n);
    }
    int take = std::min(len - copied, h->length - h->pos);
    const char *from = h->buf + h->pos;
    for (int i = 0; i < take; ++i) {
      if (from[i] == '\n') ++*LineCount;
    }
    std::memcpy(buf + copied, from, static_cast<size_t>(take));
    h->pos += take;
    WindowSource::Advance(h, take);
    copied += take;
  }
  if (copied == 0 && eof != nullptr) *eof = 1;
  return copied;
}

}  // extern "C"
