// Bit sets, the base library's Base64 codec, name:value tokens and GPU
// partition requests.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base.h"

namespace {

// Lets unique_ptr release a set through the library's own function, also when an assertion leaves
// the test early.
struct BitSetDeleter {
  void operator()(QR_BITSET* s) const { freeQRBitSet(s); }
};
using BitSet = std::unique_ptr<QR_BITSET, BitSetDeleter>;

// Adding a bit past the end grows the set to (bit + 31) / 32 + 2 words. For bit 5000 that is 5031
// / 32 = 157, plus 2, so 159 words. Bits 3 and 2047 must survive the move to the larger set.
TEST(BitSet, GrowsPastTheFirstWords) {
  BitSet s(newQRBitSet(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 64u);  // 2048 bits
  EXPECT_EQ(qrAddBit(s.get(), 3), 0);
  EXPECT_EQ(qrAddBit(s.get(), 2047), 0);
  EXPECT_EQ(s->width, 64u);
  EXPECT_EQ(qrAddBit(s.get(), 5000), 0);
  EXPECT_EQ(s->width, 159u);
  for (int bit : {3, 2047, 5000}) EXPECT_NE(qrBitIsSet(s.get(), bit), 0) << bit;
  // The neighbours of the set bits and the very last bit, 5087, must read as clear, which also
  // shows that the added words start out zeroed.
  for (int bit : {0, 4, 2046, 2048, 4999, 5001, 159 * 32 - 1}) EXPECT_EQ(qrBitIsSet(s.get(), bit), 0) << bit;
  EXPECT_EQ(qrBitIsSet(s.get(), -1), 0);
  // Bit 5088 is the first one outside: reading it gives 0 and does not grow the set.
  EXPECT_EQ(qrBitIsSet(s.get(), 159 * 32), 0);
  EXPECT_EQ(qrAddBit(s.get(), -1), -1);

  qrRemoveBit(s.get(), 2047);
  qrRemoveBit(s.get(), 1 << 20);  // outside: nothing
  EXPECT_EQ(qrBitIsSet(s.get(), 2047), 0);
  EXPECT_NE(qrBitIsSet(s.get(), 5000), 0);
  qrZeroBitSet(s.get());
  EXPECT_EQ(qrBitIsSet(s.get(), 5000), 0);
  EXPECT_EQ(qrBitIsSet(s.get(), 3), 0);
}

TEST(BitSet, SizesAndNullSets) {
  BitSet one(newQRBitSet(32));
  EXPECT_EQ(one->width, 1u);
  BitSet two(newQRBitSet(33));
  EXPECT_EQ(two->width, 2u);
  // Bit 32 lies just past one word: (32 + 31) / 32 + 2 words.
  EXPECT_EQ(qrAddBit(one.get(), 31), 0);
  EXPECT_EQ(qrAddBit(one.get(), 32), 0);
  EXPECT_EQ(one->width, 3u);
  EXPECT_NE(qrBitIsSet(one.get(), 31), 0);
  EXPECT_NE(qrBitIsSet(one.get(), 32), 0);
  EXPECT_EQ(qrBitIsSet(one.get(), 33), 0);

  // With no set, adding reports -1, a query reads as not set, and the other calls do nothing.
  EXPECT_EQ(qrAddBit(nullptr, 1), -1);
  EXPECT_EQ(qrBitIsSet(nullptr, 1), 0);
  qrRemoveBit(nullptr, 1);
  qrZeroBitSet(nullptr);
  freeQRBitSet(nullptr);
}

// RFC 4648, section 10.
const std::pair<const char*, const char*> kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

// The encoder's result counts the terminating null, the decoder's does not. For "foob", n is 4, so
// there are 2 groups and need is 10; encoding returns 9 for the eight characters of "Zm9vYg=="
// plus the null.
TEST(Base64, RfcVectorsBothWays) {
  for (const auto& [plain, encoded] : kRfc4648) {
    SCOPED_TRACE(plain);
    int n = static_cast<int>(std::strlen(plain));
    int groups = (n + 2) / 3;
    // The smallest buffer the six-byte rule allows: 4 per group plus 2.
    int need = groups == 0 ? 1 : 4 * groups + 2;
    std::string out(static_cast<size_t>(need), 'x');
    EXPECT_EQ(encodeBase64(plain, n, out.data(), need), static_cast<int>(std::strlen(encoded)) + 1);
    EXPECT_STREQ(out.c_str(), encoded);
    // With no groups the one-byte buffer holds just the null, so there is no smaller buffer worth
    // trying.
    if (groups > 0) {
      EXPECT_EQ(encodeBase64(plain, n, out.data(), need - 1), -1);
    }

    std::string back(static_cast<size_t>(n), '\0');
    EXPECT_EQ(decodeBase64(encoded, back.data(), n), n);  // an exact buffer is enough
    EXPECT_EQ(back, plain);
    // Without a destination the decoder just counts the bytes it would give.
    EXPECT_EQ(decodeBase64(encoded, nullptr, 0), n);
  }
}

// A group of four characters is written only while at least six bytes remain, although four and a
// null would fit in five. That is why "abc" succeeds with 6 bytes and fails with 5.
TEST(Base64, SixByteRuleKeepsWhatWasWritten) {
  char out[16];
  EXPECT_EQ(encodeBase64("abc", 3, out, 6), 5);
  EXPECT_STREQ(out, "YWJj");
  EXPECT_EQ(encodeBase64("abc", 3, out, 5), -1);
  // The fill shows that the null after the partial text comes from the failing call itself.
  std::memset(out, 'x', sizeof out);
  // The first group leaves 9 - 4 = 5 bytes, too few for the second, so the call fails with "Zm9v"
  // already written and terminated.
  EXPECT_EQ(encodeBase64("foobar", 6, out, 9), -1);
  EXPECT_STREQ(out, "Zm9v");
  EXPECT_EQ(encodeBase64("", 0, out, 1), 1);
  EXPECT_EQ(encodeBase64("abc", 3, nullptr, 10), -1);
  EXPECT_EQ(encodeBase64("abc", -1, out, 10), -1);
}

TEST(Base64, MatchesOpenSsl) {
  // A fixed seed gives the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 rng(4648);
  for (int len = 0; len <= 100; ++len) {
    SCOPED_TRACE(len);
    std::string data(static_cast<size_t>(len), '\0');
    for (char& c : data) c = static_cast<char>(rng());
    // EVP_EncodeBlock writes a null after the text but leaves it out of its result, hence the
    // extra byte here and the tn + 1 expected below.
    std::string theirs(static_cast<size_t>(4 * ((len + 2) / 3) + 1), '\0');
    int tn = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()),
                             reinterpret_cast<const unsigned char*>(data.data()), len);
    theirs.resize(static_cast<size_t>(tn));
    // Two spare bytes satisfy the six-byte rule for the last group.
    std::string ours(theirs.size() + 2, '\0');
    ASSERT_EQ(encodeBase64(data.data(), len, ours.data(), static_cast<int>(ours.size())), tn + 1);
    // Compared as a C string, since the buffer is longer than the text in it.
    EXPECT_EQ(ours.c_str(), theirs);
    std::string back(static_cast<size_t>(len), '\0');
    ASSERT_EQ(decodeBase64(theirs.c_str(), back.data(), len), len);
    EXPECT_EQ(back, data);
  }
}

TEST(Base64, DecodeCases) {
  struct Case {
    const char* text;
    int with_dest;  // result when decoding into a 16-byte buffer
    int count;      // result with no buffer
  } cases[] = {
      {"YWJj\n", 3, 3},   {"YW=", -1, -1},    {"YWI=", 2, 2},       {"YQ==", 1, 1},
      {"YQ = =\n", 1, 1}, {"Zm9v YmFy", 6, 6}, {"YQ==x", -1, -1},   {"YQ==YQ==", -1, -1},
      {"Y", -1, -1},      {"YWJ", -1, -1},    {"", 0, 0},           {"=", -1, -1},
      {"Y===", -1, -1},   {"Y!==", -1, -1},   {"YQ=", -1, -1},      {"\xc3\xa9", -1, -1},
      // Bits left over in a padded group: refused when decoding, counted when checking.
      {"YWJ=", -1, 2},    {"YR==", -1, 1},
  };
  // Blanks and newlines are skipped, even between padding characters, but nothing else may follow
  // the padding. In "YWJ=" the J is 9, binary 001001, whose low two bits belong to no byte and are
  // not zero; in "YR==" the R is 17, binary 010001, with four such bits. Decoding insists that
  // they are zero, while counting does not look at them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[16];
    EXPECT_EQ(decodeBase64(c.text, out, sizeof out), c.with_dest);
    EXPECT_EQ(decodeBase64(c.text, nullptr, 0), c.count);
  }
  EXPECT_EQ(decodeBase64(nullptr, nullptr, 0), -1);
}

TEST(Base64, FailedDecodeLeavesBufferAlone) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(decodeBase64("Zm9vYmFy", out, 5), -1);  // too small
  EXPECT_EQ(std::string(out, sizeof out), std::string(8, 'x'));
  // The bad character sits in the second group, so the first one must not have been stored before
  // the whole text was checked.
  EXPECT_EQ(decodeBase64("Zm9vYm*y", out, 8), -1);  // bad character late
  EXPECT_EQ(std::string(out, sizeof out), std::string(8, 'x'));
}

// The tokenizer moves the caller's pointer along the text. A null result means the end, so a value
// made of blanks has to come back as an empty string instead.
TEST(Tokens, NamesAndValues) {
  char text[] = "mem=10:swp=20";
  char* p = text;
  for (const char* want : {"mem", "10", "swp", "20"}) EXPECT_STREQ(getNextToken(&p), want);
  EXPECT_EQ(getNextToken(&p), nullptr);

  char blanks[] = "a=  :b";
  p = blanks;
  EXPECT_STREQ(getNextToken(&p), "a");
  EXPECT_STREQ(getNextToken(&p), "");
  EXPECT_STREQ(getNextToken(&p), "b");

  // A token of 512 characters is refused with the pointer left in place, while 511 fit. A caller
  // that loops must therefore treat null with an unmoved pointer as the end.
  std::string big(512, 'x');
  big += "=1";
  p = big.data();
  EXPECT_EQ(getNextToken(&p), nullptr);
  EXPECT_EQ(p, big.data());  // not moved
  big.erase(0, 1);           // 511 characters fit
  p = big.data();
  EXPECT_EQ(std::strlen(getNextToken(&p)), 511u);
  EXPECT_EQ(getNextToken(nullptr), nullptr);
}

// INT_MAX marks a number that was not given, and a failure sets both results to it: in "4/x" the 4
// is not reported.
TEST(Tokens, ValuePairs) {
  struct Case {
    const char* text;
    int rc, v1, v2;
  } cases[] = {
      {"4/2", 0, 4, 2},      {"3,5", 0, 3, 5},      {"/2", 0, INT_MAX, 2}, {"4,", 0, 4, INT_MAX},
      {"9", 0, 9, INT_MAX},  {" 6 ", 0, 6, INT_MAX}, {"", 0, INT_MAX, INT_MAX}, {"x", -1, INT_MAX, INT_MAX},
      {"4/x", -1, INT_MAX, INT_MAX}, {"/", -1, INT_MAX, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    char* p = text.data();
    // Starting from 0 proves that INT_MAX was stored by the call.
    int v1 = 0, v2 = 0;
    EXPECT_EQ(getValPair(&p, &v1, &v2), c.rc);
    EXPECT_EQ(v1, c.v1);
    EXPECT_EQ(v2, c.v2);
  }
  // A token too long to read is bad input, not "nothing given": a caller
  // reading pairs to the end of the text would otherwise never get there.
  std::string big = std::string(600, ' ') + "4/2";
  char* p = big.data();
  int v1 = 0, v2 = 0;
  EXPECT_EQ(getValPair(&p, &v1, &v2), -1);
  EXPECT_EQ(p, big.data());
  EXPECT_EQ(v1, INT_MAX);
  EXPECT_EQ(v2, INT_MAX);
  // A null text counts as nothing given and succeeds, unlike the overlong token above.
  p = nullptr;
  EXPECT_EQ(getValPair(&p, &v1, &v2), 0);
}

// A single number stands for both parts, so "7" means 7/7, and "5" fails because 5/5 is no valid
// pair. A malformed or invalid pair gives -3; blank text or a missing result gives -12.
TEST(GpuPartition, Requests) {
  struct Case {
    const char* text;
    int rc, gi, ci;
  } cases[] = {
      {"7", 0, 7, 7},   {"3/2", 0, 3, 2},  {" 2/1 ", 0, 2, 1}, {"4/4", 0, 4, 4},  {"7/4", 0, 7, 4},
      {"4/3", -3, 0, 0}, {"5", -3, 0, 0},   {"7/6", -3, 0, 0},  {"7/5", -3, 0, 0}, {"2/3", -3, 0, 0},
      {"0", -3, 0, 0},  {"8", -3, 0, 0},   {"a/b", -3, 0, 0},  {"3/", -3, 0, 0},  {"  ", -12, 0, 0},
      {"", -12, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    char* p = text.data();
    // Values no request can have, so that a store on a failing path would show.
    migReq_t req = {-99, -99};
    EXPECT_EQ(parseMigReq(&p, &req), c.rc);
    EXPECT_EQ(req.giSlice, c.rc == 0 ? c.gi : -99);  // untouched on failure
    EXPECT_EQ(req.ciSlice, c.rc == 0 ? c.ci : -99);
  }
  char text[] = "7";
  char* p = text;
  EXPECT_EQ(parseMigReq(&p, nullptr), -12);
}

TEST(GpuPartition, ValidPairs) {
  const std::set<std::pair<int, int>> valid = {{1, 1}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3}, {4, 1},
                                               {4, 2}, {4, 4}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 7}};
  // Tries all 121 pairs from -1 to 9, so the 14 listed are shown to be the only valid ones in that
  // range. The result must be exactly 1, not just nonzero.
  for (int gi = -1; gi <= 9; ++gi)
    for (int ci = -1; ci <= 9; ++ci)
      EXPECT_EQ(isValidMigReq(gi, ci), valid.count({gi, ci}) ? 1 : 0) << gi << "/" << ci;
}

// Trimming works inside the caller's buffer: the pointer moves to the first character that is not
// blank, the blanks around the text are overwritten with nulls, and inner blanks stay. Text with
// nothing left gives -1.
TEST(GpuPartition, TrimSpaces) {
  char text[] = " \t ab c \n";
  char* p = text;
  EXPECT_EQ(trimSpaces(&p), 0);
  EXPECT_STREQ(p, "ab c");
  EXPECT_EQ(text[0], '\0');
  char blank[] = "   ";
  p = blank;
  EXPECT_EQ(trimSpaces(&p), -1);
  char empty[] = "";
  p = empty;
  EXPECT_EQ(trimSpaces(&p), -1);
  p = nullptr;
  EXPECT_EQ(trimSpaces(&p), -1);
  EXPECT_EQ(trimSpaces(nullptr), -1);
}

}  // namespace
