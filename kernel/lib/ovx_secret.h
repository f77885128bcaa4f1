// ovx_secret.h: owning types for secrets (OVX_INTERNAL_HEADER: C++ only, not
// installed). Keys, passwords and the texts that hold them are wiped before
// their memory is given back, on every path, by the type that owns them.
#ifndef OVX_SECRET_H
#define OVX_SECRET_H

#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <string_view>

namespace ovx {

// Wipe clears |len| bytes so that the compiler cannot drop the store.
inline void Wipe(void* p, size_t len) {
  if (p != nullptr && len > 0) explicit_bzero(p, len);
}

// Secret is a fixed array of N secret bytes, zeroed at the start and wiped
// when it goes away. It is neither copied nor moved: a key lives in one place.
template <size_t N>
class Secret {
 public:
  Secret() = default;
  ~Secret() { Wipe(bytes_, N); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  unsigned char* data() { return bytes_; }
  const unsigned char* data() const { return bytes_; }
  char* chars() { return reinterpret_cast<char*>(bytes_); }
  static constexpr size_t size() { return N; }
  unsigned char& operator[](size_t i) { return bytes_[i]; }
  unsigned char operator[](size_t i) const { return bytes_[i]; }

 private:
  unsigned char bytes_[N] = {};
};

// WipeOnExit wipes an object the caller owns (a hash context, a stream's
// buffer) when the scope ends.
class WipeOnExit {
 public:
  WipeOnExit(void* p, size_t len) : p_(p), len_(len) {}
  ~WipeOnExit() { Wipe(p_, len_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* p_;
  size_t len_;
};

// FreeWiped wipes |len| bytes at |p| and gives them back with free(); null
// does nothing.
inline void FreeWiped(void* p, size_t len) {
  if (p == nullptr) return;
  Wipe(p, len);
  free(p);
}

// WipedBlock owns a block of secrets and wipes it on the way out through
// |Release|, which wipes and frees: FreeWiped for blocks of malloc
// (MallocBlock), or an allocator's own wiping release.
template <void (*Release)(void*, size_t)>
struct WipedBlock {
  unsigned char* data = nullptr;
  size_t size = 0;
  WipedBlock() = default;
  // Adopts |n| bytes at |p| (null: none).
  WipedBlock(void* p, size_t n) : data(static_cast<unsigned char*>(p)), size(p != nullptr ? n : 0) {}
  WipedBlock(const WipedBlock&) = delete;
  WipedBlock& operator=(const WipedBlock&) = delete;
  ~WipedBlock() { Release(data, size); }
  // Reset releases what is held and adopts |n| bytes at |p|.
  void Reset(void* p = nullptr, size_t n = 0) {
    Release(data, size);
    data = static_cast<unsigned char*>(p);
    size = p != nullptr ? n : 0;
  }
  // AdoptText releases what is held and adopts the zero-terminated |text|.
  void AdoptText(char* text) { Reset(text, text != nullptr ? strlen(text) + 1 : 0); }
  char* text() const { return reinterpret_cast<char*>(data); }
  // Take hands the block over; nothing is held after.
  unsigned char* Take() {
    unsigned char* p = data;
    data = nullptr;
    size = 0;
    return p;
  }
};
using MallocBlock = WipedBlock<FreeWiped>;

// SecretText is a growable text that wipes every byte it held: when it grows
// (the old block is wiped before it is freed), when it is cleared, and when it
// goes away. It uses the standard allocator and reports exhaustion instead of
// throwing. The text is always zero-terminated.
class SecretText {
 public:
  SecretText() = default;
  ~SecretText() { Reset(); }
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  // Reserve makes room for |cap| characters and the terminator; false when
  // memory runs out (the text is unchanged).
  bool Reserve(size_t cap);
  // Append adds |len| bytes; false when memory runs out (unchanged).
  bool Append(const char* text, size_t len);
  bool Append(std::string_view text) { return Append(text.data(), text.size()); }
  // Assign replaces the text; false when memory runs out (unchanged).
  bool Assign(std::string_view text);
  // Resize makes the first |n| bytes written through data() the text; |n| is
  // at most what Reserve made room for.
  void Resize(size_t n) {
    size_ = n;
    data_[size_] = '\0';
  }
  // Reset wipes and releases everything.
  void Reset();

  const char* c_str() const { return data_ != nullptr ? data_ : ""; }
  char* data() { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return std::string_view(c_str(), size_); }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

}  // namespace ovx

#endif
