// header_option.h: making the message layer see one security option (and so
// one header form) for a scope, with its header length and reference
// counters fresh, and putting everything back.
#ifndef OVX_TEST_HEADER_OPTION_H
#define OVX_TEST_HEADER_OPTION_H

#include "lib.initenv.h"
#include "transport/internal.h"

namespace ovxtest {

class UseOption {
 public:
  explicit UseOption(securityMask m) : config_(ovx::g_config), hdr_(ovx::g_hdr) {
    option_ = m;
    ovx::g_config.secOptionMask = Bit;
    ovx::g_hdr = ovx::HeaderState{};
  }
  ~UseOption() {
    ovx::g_config = config_;
    ovx::g_hdr = hdr_;
  }
  UseOption(const UseOption&) = delete;
  UseOption& operator=(const UseOption&) = delete;

  // Set changes the option the layer sees from here on.
  void Set(securityMask m) { option_ = m; }

 private:
  static int Bit(securityMask m) { return m == option_ ? 1 : 0; }
  static inline securityMask option_ = SECURITY_OPTION_ENHANCED;
  ovx::ConfigCalls config_;
  ovx::HeaderState hdr_;
};

}  // namespace ovxtest

#endif
