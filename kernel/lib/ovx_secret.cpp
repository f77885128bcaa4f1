/*
 * Moves and grows a wiped text buffer whose cap_ leaves out the terminator's byte. Append and
 * Assign get memory only through Reserve, and a moved-from object is empty and can be filled
 * again.
 */
#include "ovx_secret.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace ovx {

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      cap_(std::exchange(other.cap_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    cap_ = std::exchange(other.cap_, 0);
  }
  return *this;
}

bool SecretText::Reserve(size_t cap) {
  // An empty object has cap_ 0, so without the null test Reserve(0) would succeed with no block
  // for the terminator.
  if (cap <= cap_ && data_ != nullptr) return true;
  if (cap >= SIZE_MAX / 2) return false;
  // A fresh block and a copy, never realloc: realloc may leave the old bytes
  // behind unwiped.
  auto* p = static_cast<char*>(std::malloc(cap + 1));
  if (p == nullptr) return false;
  if (data_ != nullptr) std::memcpy(p, data_, size_);
  p[size_] = '\0';
  Wipe(data_, cap_ + 1);
  std::free(data_);
  data_ = p;
  cap_ = cap;
  return true;
}

bool SecretText::Append(const char* text, size_t len) {
  if (len > SIZE_MAX / 4 - size_) return false;
  if (size_ + len > cap_ || data_ == nullptr) {
    // Doubles unless more is needed: at size 30 and capacity 32, adding 10 asks for 64, adding 50
    // asks for 80.
    size_t want = cap_ * 2 > size_ + len ? cap_ * 2 : size_ + len;
    if (!Reserve(want < 32 ? 32 : want)) return false;
  }
  if (len > 0) std::memcpy(data_ + size_, text, len);
  size_ += len;
  data_[size_] = '\0';
  return true;
}

bool SecretText::Assign(std::string_view text) {
  if (!Reserve(text.size())) return false;
  // Clears the tail a shorter text would leave; |text| must not point into this buffer.
  Wipe(data_, size_);
  size_ = 0;
  return Append(text);
}

void SecretText::Reset() {
  if (data_ != nullptr) {
    Wipe(data_, cap_ + 1);
    std::free(data_);
  }
  data_ = nullptr;
  size_ = cap_ = 0;
}

}  // namespace ovx
