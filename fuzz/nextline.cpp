// Fuzz target for the logical-line readers over arbitrary bytes.
//
// Input: a mode byte (bit 0: comment switch, bits 1-3: read-block size of the
// windowed reader), then the text. Every family reads the text to its end.
// Each line must be a proper logical line (no white space but blanks, no
// trailing blank unless it is the one blank of a blank line), counters never
// pass the number of physical lines, and for text without NUL bytes the
// families must agree with one another.
//
// A run stays cheap: the text is cut to kMaxBytes and kMaxLines (each line
// costs every family a fresh line buffer), the stream families read memory
// streams, and the descriptor families share one memory file for the process.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "base.h"
#include "memfile.h"
#include "config/internal.h"
#include "ovx_ascii.h"

namespace {

void Quiet(int, int, int, const char *, const char *, const char *, int, const char *) {}

using Lines = std::vector<std::string>;

bool g_hasNul = false;

// Room for a line past the readers' first buffer (4352 bytes), so growth is
// reached; more lines only repeat what the first ones show.
constexpr size_t kMaxBytes = 6144;
constexpr int kMaxLines = 128;

// Text cuts the input after the mode byte to the bounds above.
std::string Text(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data) + 1, std::min(size - 1, kMaxBytes));
  int lines = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && ++lines == kMaxLines) {
      text.resize(i + 1);
      break;
    }
  return text;
}

// Stream is a read stream over the text in memory.
FILE *Stream(std::string &text) {
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  Check(fp != nullptr);
  return fp;
}

void CheckLine(const char *l) {
  size_t n = std::strlen(l);
  for (size_t i = 0; i < n; ++i) Check(!ovx::IsCSpace(l[i]) || l[i] == ' ');
  // A NUL byte inside a line hides its end from strlen.
  if (!g_hasNul) Check(n == 0 || l[n - 1] != ' ' || n == 1);
}

template <class Next>
Lines Drain(Next next, const int &count, int limit) {
  Lines out;
  int last = 0;
  while (char *l = next()) {
    CheckLine(l);
    Check(count >= last && count <= limit);
    last = count;
    out.emplace_back(l);
    Check(out.size() <= static_cast<size_t>(limit) + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  ovx::ReaderMessage = Quiet;
  int conf = data[0] & 1;
  std::string text = Text(data, size);
  // 1 to 128 bytes, many refills; a long text gets larger blocks so a run
  // makes at most about 64 reads.
  int bufsize = 1 << ((data[0] >> 1) & 7);
  while (static_cast<size_t>(bufsize) * 64 < text.size()) bufsize <<= 1;
  bool hasNul = text.find('\0') != std::string::npos;
  g_hasNul = hasNul;
  int newlines = 0;
  for (char c : text) newlines += c == '\n';
  int limit = newlines + 1;
  static MemFile mem;
  mem.Fill(text);
  std::string streamText = text;

  FILE *fp = Stream(streamText);
  int fileCount = 0;
  char *raw = nullptr;
  Lines file = Drain(
      [&]() -> char * {
        char *l = getNextLineD2_(fp, &fileCount, conf, &raw, 1);
        if (l != nullptr && !hasNul) Check(std::strlen(raw) >= std::strlen(l));
        return l;
      },
      fileCount, limit);
  Check(qrerrno == 0);
  std::fclose(fp);

  std::string copy = text;
  char *cursor = copy.data();
  int bufCount = 0;
  Lines buf = Drain([&] { return getBufNextLineD_(&cursor, &bufCount, conf); }, bufCount, limit);

  fp = mem.Open();
  Check(fp != nullptr);
  int fdCount = 0;
  Lines fd = Drain([&] { return _getNextLine_(fp, &fdCount, conf); }, fdCount, limit);
  std::fclose(fp);

  FILEHANDLER *h = _openfile_(mem.path.c_str(), "r", bufsize, 0, 0);
  Check(h != nullptr);
  int winCount = 0, eof = 0;
  Lines win = Drain([&] { return _getNextLine3_(h, &winCount, conf, &eof); }, winCount, limit);
  Check(eof == 1);
  _closefile_(h);

  if (!hasNul) {
    Check(buf == file && fd == file && win == file);
    Check(bufCount == fdCount && fdCount == winCount);
    Check(fileCount == bufCount || fileCount == bufCount + 1);
  }

  // The C variant is the D variant without blank lines.
  fp = Stream(streamText);
  int cCount = 0;
  Lines nonBlank = Drain([&] { return getNextLineC_(fp, &cCount, conf); }, cCount, limit);
  std::fclose(fp);
  Lines want;
  for (const auto &l : file)
    if (l != "" && l != " ") want.push_back(l);
  Check(nonBlank == want && cCount == fileCount);

  // The include filter and the include-path reader over the same text.
  fp = Stream(streamText);
  int incCount = 0, flag = conf, err = 0;
  while (char *l = getNextLineFilterInclude(fp, &incCount, 0, "fuzz", &flag, &err)) {
    Check(incCount <= limit && *l != '#' && !ovx::IsCSpace(*l));
    std::string line = l;
    char *c = line.data();
    char name[4096];
    if (getIncludeFileName(&c, name, "fuzz", incCount) == 1) Check(std::strlen(name) <= 4095);
  }
  std::fclose(fp);
  free4words();
  return 0;
}
