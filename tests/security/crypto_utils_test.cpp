// hexdump's output format.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "support.h"
#include "utils.h"

namespace ovxtest {
namespace {

// Runs hexdump in a child process and compares the captured output for 0, 2, 20 and 21 bytes, the
// last showing the break after twenty. Byte k is k * 13 modulo 256, so byte 20 prints as 04.
TEST(CryptoUtils, HexdumpPrintsTwentyBytesALine) {
  unsigned char bytes[21];
  for (int k = 0; k < 21; ++k) bytes[k] = static_cast<unsigned char>(k * 13);
  struct Case {
    unsigned len;
    std::string want;
  } cases[] = {
      {0, ""},
      {2, "00 0D \n"},
      {20, "00 0D 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3 D0 DD EA F7 \n"},
      {21, "00 0D 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3 D0 DD EA F7 \n04 \n"},
  };
  for (const Case& c : cases) {
    ChildResult r = RunChild([&] {
      hexdump(bytes, c.len);
      // Pushes out buffered text before the child ends.
      fflush(stdout);
      return 0;
    });
    EXPECT_EQ(r.out, c.want) << c.len;
  }
}

}  // namespace
}  // namespace ovxtest
