// lib.getconf.cpp: the conditional configuration reader: a file with
// "#define", "#if", "#elif", "#else" and "#endif" read into a tree of text
// blocks and condition nodes, and the walk that gives back the lines of the
// branches that hold.
#include "lib.getconf.h"

#include <strings.h>
#include <syslog.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovx_alloc.h"
#include "ovx_ascii.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.readers.h"
#include "lib.words.h"
#include "internal.h"

static_assert(offsetof(confNode, leftPtr) == 0 && offsetof(confNode, rightPtr) == 8 &&
              offsetof(confNode, fwPtr) == 16 && offsetof(confNode, cond) == 24);
static_assert(offsetof(confNode, beginLineNum) == 32 && offsetof(confNode, numLines) == 36 &&
              offsetof(confNode, lines) == 40 && offsetof(confNode, tag) == 48 &&
              offsetof(confNode, fname) == 56 && sizeof(confNode) == 64);
static_assert(offsetof(pStack, top) == 0 && offsetof(pStack, size) == 4 && offsetof(pStack, nodes) == 8);
static_assert(offsetof(confHandle, rootNode) == 0 && offsetof(confHandle, fname) == 8 &&
              offsetof(confHandle, curNode) == 16 && offsetof(confHandle, lineCount) == 24 &&
              offsetof(confHandle, ptrStack) == 32 && sizeof(confHandle) == 40);
static_assert(offsetof(qrConf, confhandle) == 0 && offsetof(qrConf, numConds) == 8 &&
              offsetof(qrConf, conds) == 16 && offsetof(qrConf, values) == 24 &&
              offsetof(qrConf, hasIncludeFile) == 32 && sizeof(qrConf) == 40);

namespace {

using ovx::DefsLog;
using ovx::DefsLogText;

constexpr char kFunc[] = "qr_getconf";
constexpr int kFirstStackSize = 5;

// Tags of a condition node.
enum : unsigned char { kFirstBranch = 0, kLaterBranch = 1, kClosed = 2, kReading = 3 };

// Catalogue texts that go into a fixed format as its last argument.
const char *CatText(int number, const char *dflt) { return _i18n_msg_get(nullptr, QR_NL_SETN, number, dflt); }

void NoMemory(int number, const char *call, size_t size) {
  const int n = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  if (number == 9) {
    DefsLog(LOG_ERR, QR_NL_FAILN, 9, "%s: %s(%d) failed, %m.", kFunc, call, n);
  } else {
    DefsLog(LOG_ERR, QR_NL_FAILN, 8, "%s: %s(%d) failed.", kFunc, call, n);
  }
  qrerrno = QRE_NO_MEM;
}

// FullAt: whether an array that started with |first| entries and doubles
// whenever it fills is full when it holds |n|.
bool FullAt(int n, int first) {
  if (n < first || n % first != 0) return false;
  const int k = n / first;
  return (k & (k - 1)) == 0;
}

// GrowTo makes room in |*array| for entry |n|: the first block holds four
// and each growth doubles, so no capacity needs keeping beside the count.
template <class T>
bool GrowTo(T **array, int n) {
  if (*array != nullptr && !FullAt(n, 4)) return true;
  if (n > INT_MAX / 2) return false;
  const size_t want = static_cast<size_t>(n == 0 ? 4 : 2 * n) * sizeof(T);
  void *p = ovx::Realloc(*array, want);
  if (p == nullptr) {
    NoMemory(8, "realloc", want);
    return false;
  }
  *array = static_cast<T *>(p);
  return true;
}

// Copy is a heap copy of the |len| bytes at |s|, or null after the message.
char *Copy(const char *s, size_t len) {
  char *c = static_cast<char *>(ovx::Malloc(len + 1));
  if (c == nullptr) {
    NoMemory(8, "malloc", len + 1);
    return nullptr;
  }
  std::memcpy(c, s, len);
  c[len] = '\0';
  return c;
}

// DirectiveArgument is the rest of a directive line with the leading blanks
// skipped, cut at its first '#' and without trailing white space: its start
// and length.
const char *DirectiveArgument(const char *rest, size_t *len) {
  while (ovx::IsCSpace(*rest)) ++rest;
  const char *end = tzk_strchr(rest, '#');
  if (end == nullptr) end = rest + std::strlen(rest);
  while (end > rest && ovx::IsCSpace(end[-1])) --end;
  *len = static_cast<size_t>(end - rest);
  return rest;
}

bool Same(const char *name, const char *s, size_t len) { return std::strncmp(name, s, len) == 0 && name[len] == '\0'; }

// Macros: the "#define" table of one read. A later definition of a name
// never shadows the first, since look-ups take the first match.
struct Macros {
  char **names = nullptr;
  char **values = nullptr;
  int n = 0;

  ~Macros() {
    for (int i = 0; i < n; ++i) {
      std::free(names[i]);
      std::free(values[i]);
    }
    std::free(names);
    std::free(values);
  }
  bool Reserve() {
    // The first arrays hold five entries, as the table starts.
    if (names == nullptr) {
      names = static_cast<char **>(ovx::Malloc(kFirstStackSize * sizeof(char *)));
      values = static_cast<char **>(ovx::Malloc(kFirstStackSize * sizeof(char *)));
      if (names == nullptr || values == nullptr) {
        NoMemory(9, "malloc", kFirstStackSize * sizeof(char *));
        return false;
      }
    }
    return true;
  }
  const char *Find(const char *s, size_t len) const {
    for (int i = 0; i < n; ++i) {
      if (Same(names[i], s, len)) return values[i];
    }
    return nullptr;
  }
  bool Add(char *name, char *value) {
    if (FullAt(n, kFirstStackSize)) {
      const size_t want = static_cast<size_t>(n) * 2 * sizeof(char *);
      void *a = n <= INT_MAX / 2 ? ovx::Realloc(names, want) : nullptr;
      if (a != nullptr) names = static_cast<char **>(a);
      void *b = a != nullptr ? ovx::Realloc(values, want) : nullptr;
      if (b == nullptr) {
        NoMemory(8, "realloc", want);
        std::free(name);
        std::free(value);
        return false;
      }
      values = static_cast<char **>(b);
    }
    names[n] = name;
    values[n] = value;
    ++n;
    return true;
  }
};

confNode *newNode() {
  auto *node = static_cast<confNode *>(ovx::Calloc(1, sizeof(confNode)));
  if (node == nullptr) NoMemory(8, "malloc", sizeof(confNode));
  return node;
}

// FreeOneNode releases what a node holds and the node, not its subtrees.
void FreeOneNode(confNode *node) {
  for (int i = 0; i < node->numLines; ++i) std::free(node->lines[i]);
  std::free(node->lines);
  std::free(node->cond);
  std::free(node->fname);
  std::free(node);
}

// freeNode releases a node and the three subtrees it points to. A file may
// chain or nest blocks without bound, so the walk is flat: each branch is
// rotated onto the chain of following nodes before the head is released,
// and every node is visited once without a stack.
void freeNode(confNode *node) {
  while (node != nullptr) {
    if (confNode *branch = node->leftPtr != nullptr ? node->leftPtr : node->rightPtr; branch != nullptr) {
      (node->leftPtr == branch ? node->leftPtr : node->rightPtr) = branch->fwPtr;
      branch->fwPtr = node;
      node = branch;
      continue;
    }
    confNode *next = node->fwPtr;
    FreeOneNode(node);
    node = next;
  }
}

// linkNode puts |node| after |prev|: into the open branch of a condition
// whose block is not closed, else after it. 0 when that place is taken.
int linkNode(confNode *prev, confNode *node) {
  if (prev->cond != nullptr && prev->tag != kClosed) {
    if (prev->tag != kLaterBranch && prev->leftPtr == nullptr) {
      prev->leftPtr = node;
      return 1;
    }
    if (prev->rightPtr == nullptr) {
      prev->rightPtr = node;
      return 1;
    }
  }
  if (prev->fwPtr != nullptr) return 0;
  prev->fwPtr = node;
  return 1;
}

// addCond lists |cond| (with value 0) unless it is listed; 1, or 0 when
// memory runs out.
int addCond(qrConf *conf, const char *cond) {
  for (int i = 0; i < conf->numConds; ++i) {
    if (std::strcmp(conf->conds[i], cond) == 0) return 1;
  }
  if (!GrowTo(&conf->conds, conf->numConds) || !GrowTo(&conf->values, conf->numConds)) return 0;
  char *copy = Copy(cond, std::strlen(cond));
  if (copy == nullptr) return 0;
  conf->conds[conf->numConds] = copy;
  conf->values[conf->numConds] = 0;
  ++conf->numConds;
  return 1;
}

// checkCond: 1 when |cond| is listed with a non-zero value.
int checkCond(const qrConf *conf, const char *cond) {
  for (int i = 0; i < conf->numConds; ++i) {
    if (std::strcmp(conf->conds[i], cond) == 0) return conf->values[i] != 0 ? 1 : 0;
  }
  return 0;
}

void FreeConds(qrConf *conf) {
  for (int i = 0; i < conf->numConds; ++i) std::free(conf->conds[i]);
  std::free(conf->conds);
  std::free(conf->values);
  conf->conds = nullptr;
  conf->values = nullptr;
  conf->numConds = 0;
}

// Builder: the state of one qr_getconf run.
class Builder {
 public:
  Builder(qrConf *conf, const char *fname) : conf_(conf), fname_(fname) {}
  ~Builder() {
    freeStack(blocks_);
    freeStack(chain_);
    freeNode(root_);
  }

  bool Start() {
    blocks_ = initStack();
    chain_ = initStack();
    if (blocks_ == nullptr || chain_ == nullptr) {
      NoMemory(9, "malloc", kFirstStackSize * sizeof(confNode *));
      return false;
    }
    return macros_.Reserve();
  }

  // Line handles one physical line; false ends the read with a failure.
  bool Line(const char *line, int lineNo) {
    // Most lines are text: only a first word that starts with '#' can make
    // a directive.
    const char *p = line;
    while (*p == ' ') ++p;
    char word[ovx::kWordSize], *rest;
    if (*p == '#' && ovx::FirstWord(p, word, &rest)) {
      const char *d = word + 1;
      if (strcasecmp(d, "define") == 0) return Define(rest, lineNo);
      if (strcasecmp(d, "if") == 0) return If(rest, lineNo);
      if (strcasecmp(d, "elif") == 0) return Elif(rest, lineNo);
      if (strcasecmp(d, "else") == 0) return Else(lineNo);
      if (strcasecmp(d, "endif") == 0) return Endif(lineNo);
    }
    return Text(line, lineNo);
  }

  bool Finish(int lineNo) {
    if (blocks_->top >= 0) {
      DefsLogText(LOG_ERR, QR_NL_SETN, 6006, "qr_getconf: %s(%d): %s endif.", fname_, lineNo, CatText(6006, "Missing"));
      return false;
    }
    return true;
  }

  // TakeRoot hands the tree over.
  confNode *TakeRoot() {
    confNode *r = root_;
    root_ = nullptr;
    return r;
  }

 private:
  // Place links a new node after the current one.
  bool Place(confNode *node, int lineNo) {
    if (root_ == nullptr) {
      root_ = node;
    } else if (linkNode(cur_, node) == 0) {
      // Every directive leaves the current node with a free place; a taken
      // one is a fault here, never a reason to drop lines.
      freeNode(node);
      DefsLog(LOG_ERR, QR_NL_SETN, 6012, "qr_getconf: %s(%d): Internal error: a block cannot be placed.", fname_,
              lineNo);
      qrerrno = QRE_INTERNAL;
      return false;
    }
    cur_ = node;
    return true;
  }

  bool Text(const char *line, int lineNo) {
    if (text_ == nullptr) {
      confNode *node = newNode();
      if (node == nullptr) return false;
      node->beginLineNum = lineNo;
      if (!Place(node, lineNo)) return false;
      text_ = node;
    }
    // A line of blanks is kept as an empty line.
    const size_t len = line[0] == ' ' && line[1] == '\0' ? 0 : std::strlen(line);
    if (!GrowTo(&text_->lines, text_->numLines)) return false;
    char *copy = Copy(line, len);
    if (copy == nullptr) return false;
    text_->lines[text_->numLines++] = copy;
    return true;
  }

  // Condition resolves the argument of #if or #elif through the macros and
  // makes its node; null after a message.
  confNode *Condition(const char *rest, int lineNo, int number, const char *missing) {
    size_t len;
    const char *arg = DirectiveArgument(rest, &len);
    if (len == 0) {
      DefsLogText(LOG_ERR, QR_NL_SETN, number, "qr_getconf: %s(%d): %s.", fname_, lineNo, CatText(number, missing));
      return nullptr;
    }
    if (const char *value = macros_.Find(arg, len)) {
      arg = value;
      len = std::strlen(value);
    }
    confNode *node = newNode();
    if (node == nullptr) return nullptr;
    node->cond = Copy(arg, len);
    if (node->cond == nullptr || addCond(conf_, node->cond) == 0) {
      FreeOneNode(node);
      return nullptr;
    }
    return node;
  }

  bool Define(char *rest, int lineNo) {
    text_ = nullptr;
    char *name = getNextWord_(&rest);
    if (name == nullptr) {
      DefsLogText(LOG_ERR, QR_NL_SETN, 6002, "%s: %s(%d): %s.", kFunc, fname_, lineNo,
                  CatText(6002, "Both macro and condition name expected after #define"));
      return false;
    }
    char *macro = Copy(name, std::strlen(name));
    if (macro == nullptr) return false;
    size_t len;
    const char *arg = DirectiveArgument(rest, &len);
    if (len == 0) {
      std::free(macro);
      DefsLogText(LOG_ERR, QR_NL_SETN, 6003, "qr_getconf: %s(%d): %s", fname_, lineNo,
                  CatText(6003, "Both macro and condition name expected after #define."));
      return false;
    }
    // One level: a value that names an earlier macro takes its value.
    if (const char *value = macros_.Find(arg, len)) {
      arg = value;
      len = std::strlen(value);
    }
    char *value = Copy(arg, len);
    if (value == nullptr) {
      std::free(macro);
      return false;
    }
    return macros_.Add(macro, value);
  }

  bool If(const char *rest, int lineNo) {
    text_ = nullptr;
    confNode *node = Condition(rest, lineNo, 6004, "Condition name expected after #if.");
    if (node == nullptr || !Place(node, lineNo)) return false;
    return Push(blocks_, node) && Push(chain_, node);
  }

  bool Elif(const char *rest, int lineNo) {
    text_ = nullptr;
    if (blocks_->top < 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, 6007, "qr_getconf: %s(%d): If-less elif.", fname_, lineNo);
      return false;
    }
    // The last node of the chain is marked only by #else (an #elif pops
    // it), so a marked one means the block's #else has been read.
    if (Top(chain_)->tag == kLaterBranch) {
      DefsLog(LOG_ERR, QR_NL_SETN, 6011, "qr_getconf: %s(%d): Elif after else.", fname_, lineNo);
      return false;
    }
    confNode *node = Condition(rest, lineNo, 6005, "Condition name expected after #elif.");
    if (node == nullptr) return false;
    confNode *prev = popStack(chain_);
    prev->tag = kLaterBranch;
    cur_ = prev;
    if (!Place(node, lineNo)) return false;
    return Push(chain_, node);
  }

  bool Else(int lineNo) {
    text_ = nullptr;
    if (blocks_->top < 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, 6008, "qr_getconf: %s(%d): If-less else.", fname_, lineNo);
      return false;
    }
    confNode *last = Top(chain_);
    if (last->tag == kLaterBranch) {
      DefsLog(LOG_ERR, QR_NL_SETN, 6010, "qr_getconf: %s(%d): More than one else.", fname_, lineNo);
      return false;
    }
    last->tag = kLaterBranch;
    cur_ = last;
    return true;
  }

  bool Endif(int lineNo) {
    text_ = nullptr;
    if (blocks_->top < 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, 6009, "qr_getconf: %s(%d): If-less endif.", fname_, lineNo);
      return false;
    }
    confNode *block = popStack(blocks_);
    popStack(chain_);
    block->tag = kClosed;
    cur_ = block;
    return true;
  }

  static confNode *Top(const pStack *s) { return s->nodes[s->top]; }

  static bool Push(pStack *s, confNode *node) {
    if (pushStack(s, node) == 0) return true;
    qrerrno = QRE_NO_MEM;
    return false;
  }

  qrConf *conf_;
  const char *fname_;
  pStack *blocks_ = nullptr;  // the #if nodes of the open blocks
  pStack *chain_ = nullptr;   // the last condition node of each open block's chain
  Macros macros_;
  confNode *root_ = nullptr;
  confNode *cur_ = nullptr;
  confNode *text_ = nullptr;  // the text block being filled
};

// FileCloser closes a stream when it goes.
struct FileCloser {
  FILE *fp;
  ~FileCloser() {
    if (fp != nullptr) std::fclose(fp);
  }
};

// readNextLine: the next stored line of the walk, or null at its end.
char *readNextLine(qrConf *conf, int *lineNum) {
  confHandle *h = conf->confhandle;
  for (;;) {
    confNode *node = h->curNode;
    if (node == nullptr) {
      // A branch or the whole walk has ended: finish the innermost condition
      // being read and go on after its block.
      confNode *done = popStack(h->ptrStack);
      if (done == nullptr) return nullptr;
      done->tag = kFirstBranch;
      h->curNode = done->fwPtr;
      h->lineCount = 0;
      continue;
    }
    if (node->cond != nullptr) {
      // The condition is tested now, as the walk enters the node.
      if (pushStack(h->ptrStack, node) != 0) {
        qrerrno = QRE_NO_MEM;
        return nullptr;
      }
      node->tag = kReading;
      h->curNode = checkCond(conf, node->cond) ? node->leftPtr : node->rightPtr;
      h->lineCount = 0;
      continue;
    }
    if (h->lineCount < node->numLines) {
      *lineNum = node->beginLineNum + h->lineCount;
      return node->lines[h->lineCount++];
    }
    h->curNode = node->fwPtr;
    h->lineCount = 0;
  }
}

// ConfLine: the logical line of mode 1, shared by all records.
struct ConfLine {
  char *data = nullptr;
  size_t size = 0;
  size_t len = 0;

  // Room makes room for n more bytes and a terminator.
  bool Room(size_t n) {
    if (len + n < size) return true;
    size_t want = size == 0 ? 256 : size;
    while (len + n >= want) want *= 2;
    void *p = ovx::Realloc(data, want);
    if (p == nullptr) return false;
    data = static_cast<char *>(p);
    size = want;
    return true;
  }
  void Release() {
    std::free(data);
    data = nullptr;
    size = len = 0;
  }
};
ConfLine g_confLine;

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// AppendLogical adds the stored line |s| to the logical line; false when
// memory runs out. |*continued| says whether a backslash ended it.
bool AppendLogical(const char *s, bool *continued) {
  *continued = false;
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  for (;;) {
    // Room for a two-byte character at a time; the part is taken in one
    // pass without measuring it first.
    if (!g_confLine.Room(2)) return false;
    char *out = g_confLine.data + g_confLine.len;
    char *const stop = g_confLine.data + g_confLine.size - 3;
    while (out < stop) {
      const unsigned char c = *p;
      if (c == '\0' || c == '#') {
        g_confLine.len = static_cast<size_t>(out - g_confLine.data);
        return true;
      }
      // A two-byte Shift-JIS character goes whole: its second byte may look
      // like a backslash.
      if (c >= 0x80 && isSHIFT_JIS(reinterpret_cast<const char *>(p))) {
        *out++ = static_cast<char>(p[0]);
        *out++ = static_cast<char>(p[1]);
        p += 2;
        continue;
      }
      if (c == '\\') {
        if (p[1] == '\0') {
          *continued = true;
          g_confLine.len = static_cast<size_t>(out - g_confLine.data);
          return true;
        }
        if (IsSpace(p[1])) {
          p += 2;
          continue;
        }
      }
      *out++ = IsSpace(c) ? ' ' : static_cast<char>(c);
      ++p;
    }
    g_confLine.len = static_cast<size_t>(out - g_confLine.data);
    if (!g_confLine.Room(g_confLine.size)) return false;  // double and go on
  }
}

const char *FileOf(const qrConf *conf) {
  const char *f = conf->confhandle != nullptr ? conf->confhandle->fname : nullptr;
  return f != nullptr ? f : "";
}

}  // namespace

extern "C" {

pStack *initStack(void) {
  auto *s = static_cast<pStack *>(ovx::Malloc(sizeof(pStack)));
  if (s == nullptr) return nullptr;
  s->nodes = static_cast<confNode **>(ovx::Malloc(kFirstStackSize * sizeof(confNode *)));
  if (s->nodes == nullptr) {
    std::free(s);
    return nullptr;
  }
  s->top = -1;
  s->size = kFirstStackSize;
  return s;
}

int pushStack(pStack *stack, confNode *node) {
  if (stack == nullptr || node == nullptr) return -1;
  if (stack->top + 1 >= stack->size) {
    void *p = stack->size <= INT_MAX / 2
                  ? ovx::Realloc(stack->nodes, static_cast<size_t>(stack->size) * 2 * sizeof(confNode *))
                  : nullptr;
    if (p == nullptr) {
      DefsLog(LOG_ERR, QR_NL_FAILN, 1, "%s: %s() failed.", "pushStack", "malloc");
      return -1;
    }
    stack->nodes = static_cast<confNode **>(p);
    stack->size *= 2;
  }
  stack->nodes[++stack->top] = node;
  return 0;
}

confNode *popStack(pStack *stack) {
  if (stack == nullptr || stack->top < 0) return nullptr;
  return stack->nodes[stack->top--];
}

void freeStack(pStack *stack) {
  if (stack == nullptr) return;
  std::free(stack->nodes);
  std::free(stack);
}

qrConf *qr_getconf(const char *fname) {
  qrerrno = 0;
  if (fname == nullptr) {
    DefsLogText(LOG_ERR, QR_NL_SETN, 6000, "%s: %s.", kFunc, CatText(6000, "Null filename"));
    qrerrno = QRE_NO_FILE;
    return nullptr;
  }
  auto *conf = static_cast<qrConf *>(ovx::Calloc(1, sizeof(qrConf)));
  if (conf == nullptr) {
    NoMemory(9, "malloc", sizeof(qrConf));
    return nullptr;
  }
  {
    Builder b(conf, fname);
    if (b.Start()) {
      // Only a regular file, or a link to one, without waiting: a FIFO or a
      // device at the path would hold the reader for good.
      FileCloser file{ovx::OpenDefinitionFile(fname)};
      if (file.fp == nullptr) {
        DefsLogText(LOG_ERR, QR_NL_SETN, 6001, "%s: %s <%s>.", kFunc, CatText(6001, "Can't open configuration file"),
                    fname);
        qrerrno = QRE_NO_FILE;
      } else {
        // Physical lines, blank ones included, without comment or
        // continuation handling: directives are found line by line.
        int lineNo = 0;
        bool ok = true;
        char *line;
        while (ok && (line = getNextLineD_(file.fp, &lineNo, 0)) != nullptr) ok = b.Line(line, lineNo);
        if (ok && qrerrno == QRE_NO_MEM) {
          NoMemory(8, "malloc", 0);
          ok = false;
        }
        if (ok && b.Finish(lineNo)) {
          auto *h = static_cast<confHandle *>(ovx::Calloc(1, sizeof(confHandle)));
          char *name = h != nullptr ? Copy(fname, std::strlen(fname)) : nullptr;
          pStack *reading = name != nullptr ? initStack() : nullptr;
          if (h == nullptr || (name != nullptr && reading == nullptr)) NoMemory(8, "malloc", sizeof(confHandle));
          if (reading == nullptr) {
            std::free(name);
            std::free(h);
          } else {
            h->rootNode = h->curNode = b.TakeRoot();
            h->fname = name;
            h->ptrStack = reading;
            conf->confhandle = h;
            return conf;
          }
        }
      }
    }
  }
  // Nothing of the file is kept after a failure; a syntax error leaves
  // qrerrno 0.
  FreeConds(conf);
  std::free(conf);
  return nullptr;
}

void qr_freeconf(qrConf *conf) {
  if (conf == nullptr) return;
  if (confHandle *h = conf->confhandle) {
    freeNode(h->rootNode);
    std::free(h->fname);
    freeStack(h->ptrStack);
    std::free(h);
  }
  FreeConds(conf);
  std::free(conf);
}

char *getNextLineC_conf(qrConf *conf, int *LineCount, int confFormat) {
  if (conf == nullptr || conf->confhandle == nullptr) return nullptr;
  int lineNum = 0;
  if (confFormat == 0) {
    while (char *s = readNextLine(conf, &lineNum)) {
      if (*s == '\0') continue;
      if (LineCount != nullptr) *LineCount = lineNum;
      return s;
    }
    return nullptr;
  }
  g_confLine.len = 0;
  size_t lastPart = 0;
  while (char *s = readNextLine(conf, &lineNum)) {
    lastPart = g_confLine.len;
    bool continued;
    if (!AppendLogical(s, &continued)) {
      g_confLine.Release();
      qrerrno = QRE_NO_MEM;
      return nullptr;
    }
    if (continued) continue;
    // Only the last part loses its trailing blanks: those before a
    // continuing backslash stay.
    while (g_confLine.len > lastPart && g_confLine.data[g_confLine.len - 1] == ' ') --g_confLine.len;
    if (g_confLine.len == 0) continue;
    g_confLine.data[g_confLine.len] = '\0';
    if (LineCount != nullptr) *LineCount = lineNum;
    return g_confLine.data;
  }
  // The end: a line still continued is not returned.
  g_confLine.Release();
  return nullptr;
}

char *getNextLine_conf(qrConf *conf, int confFormat) { return getNextLineC_conf(conf, nullptr, confFormat); }

char *getBeginLine_conf(qrConf *conf, int *LineNum, int *linesIgnored) {
  int ignored = 0, local = 0;
  if (linesIgnored == nullptr) linesIgnored = &ignored;
  if (LineNum == nullptr) LineNum = &local;
  *linesIgnored = 0;
  if (conf == nullptr) return nullptr;
  while (char *l = getNextLineC_conf(conf, LineNum, 1)) {
    char word[ovx::kWordSize], *rest;
    if (!ovx::FirstWord(l, word, &rest)) continue;
    if (strcasecmp(word, "Begin") == 0) return rest;
    ++*linesIgnored;
    DefsLog(LOG_ERR, QR_NL_SETN, 5421, "Line %d file %s <%s%s> is incorrect, expect 'Begin' keyword, ignored.",
            *LineNum, FileOf(conf), word, rest);
  }
  return nullptr;
}

void doSkipSection_conf(qrConf *conf, int *LineNum, const char *qrfile, const char *sectionName) {
  if (conf == nullptr) return;
  int local = 0;
  if (LineNum == nullptr) LineNum = &local;
  while (char *l = getNextLineC_conf(conf, LineNum, 1)) {
    if (ovx::EndOfSkippedSection(l, qrfile, *LineNum, sectionName, 5419, 5420)) return;
  }
  ovx::PrematureEof("doSkipSection_conf", qrfile, *LineNum, sectionName);
}

}  // extern "C"
