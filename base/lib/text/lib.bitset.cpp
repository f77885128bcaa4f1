// lib.bitset.cpp: a growable set of bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib.bitset.h"
#include "lib.err.h"
#include "lib.misc.h"

// Stores bits in a heap array of 32-bit words beside a word count, and finds a bit by dividing its
// number by 32. Adding a bit is the one operation that enlarges the array, while testing or
// removing a bit past the end treats it as absent. Growth may move the array, so a caller must not
// hold the bitmask pointer across an add.
static_assert(sizeof(unsigned int) == 4, "bit-set words are 32 bits");

namespace {

// Bits counts the bits of a set without overflowing the word count.
uint64_t Bits(const QR_BITSET* set) { return static_cast<uint64_t>(set->width) * 32; }

}  // namespace

extern "C" {

QR_BITSET* newQRBitSet(int bitsize) {
  if (bitsize < 1) bitsize = 2048;
  // Rounds up in 64 bits so that adding 31 cannot overflow near INT_MAX; 33 bits give 64 / 32 = 2
  // words.
  unsigned int words = static_cast<unsigned int>((static_cast<uint64_t>(bitsize) + 31) / 32);
  auto* set = static_cast<QR_BITSET*>(std::malloc(sizeof(QR_BITSET)));
  unsigned int* mask = static_cast<unsigned int*>(std::calloc(words, sizeof(unsigned int)));
  if (set == nullptr || mask == nullptr) {
    std::free(set);
    std::free(mask);
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  set->bitmask = mask;
  set->width = words;
  return set;
}

void freeQRBitSet(QR_BITSET* bitset) {
  if (bitset == nullptr) return;
  std::free(bitset->bitmask);
  std::free(bitset);
}

int qrBitIsSet(const QR_BITSET* bitset, int bit) {
  if (bitset == nullptr || bitset->bitmask == nullptr || bit < 0 || static_cast<uint64_t>(bit) >= Bits(bitset))
    return 0;
  return (bitset->bitmask[bit / 32] & (1u << (bit % 32))) != 0;
}

int qrAddBit(QR_BITSET* bitset, int bit) {
  if (bitset == nullptr || bit < 0) return -1;
  if (static_cast<uint64_t>(bit) >= Bits(bitset) || bitset->bitmask == nullptr) {
    // Two spare words, so that a run of rising bits does not grow every time.
    unsigned int words = static_cast<unsigned int>((static_cast<uint64_t>(bit) + 31) / 32 + 2);
    // Bit 2048 has word index 64, but the rounding alone yields 64 words, so one of the two added
    // words is needed there. The request is for 66.
    auto* mask = static_cast<unsigned int*>(std::realloc(bitset->bitmask, words * sizeof(unsigned int)));
    if (mask == nullptr) {
      qrerrno = QRE_NO_MEM;
      return -1;
    }
    unsigned int old = bitset->bitmask == nullptr ? 0 : bitset->width;
    // realloc leaves the added tail indeterminate; without this, bits never added could read as
    // set.
    std::memset(mask + old, 0, (words - old) * sizeof(unsigned int));
    bitset->bitmask = mask;
    bitset->width = words;
  }
  bitset->bitmask[bit / 32] |= 1u << (bit % 32);
  return 0;
}

void qrRemoveBit(QR_BITSET* bitset, int bit) {
  // The test also covers a null set and the range, so the word access is valid.
  if (qrBitIsSet(bitset, bit)) bitset->bitmask[bit / 32] &= ~(1u << (bit % 32));
}

void qrZeroBitSet(QR_BITSET* bitset) {
  if (bitset == nullptr || bitset->bitmask == nullptr) return;
  std::memset(bitset->bitmask, 0, bitset->width * sizeof(unsigned int));
}

}  // extern "C"
