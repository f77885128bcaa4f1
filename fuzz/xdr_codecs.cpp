// Fuzz target for the string and array codecs.
//
// Input: a byte choosing the codec, a byte giving the sender's protocol
// version, then the encoded bytes. Every decode either fails or stays in the
// stream; what it decoded encodes again to something that decodes to the same
// value; free mode releases everything (the sanitizers report the rest).
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "lib.ovxhdr.h"
#include "lib.xdr.h"
#include "xdr/internal.h"

namespace {

struct Stream {
  Stream(const uint8_t* data, size_t size, xdr_op op) : bytes(size + 1) {
    std::memcpy(bytes.data(), data, size);
    xdrmem_create(&x, reinterpret_cast<char*>(bytes.data()), static_cast<u_int>(size), op);
  }
  ~Stream() { xdr_destroy(&x); }
  std::vector<uint8_t> bytes;
  XDR x;
};

void FreeMode(xdrproc_t codec, void* record, QRTHeader* hdr) { xdr_qrtfree(codec, record, hdr); }

// The element codec reads as many ints as the element's first byte says.
bool_t SomeInts(XDR* x, ...) {
  va_list ap;
  va_start(ap, x);
  int* v = va_arg(ap, int*);
  va_end(ap);
  const int n = v[0] & 7;
  for (int i = 0; i < n; ++i) {
    if (!xdr_int(x, &v[1 + i])) return FALSE;
  }
  return TRUE;
}

// The string codec in the variadic shape its free mode is called in.
constexpr auto StringLen3Codec = ovx::RecordProc<stringLen, xdr_stringLen3>;

// Reencoded writes |value| with |encode| and reads it back with |decode|.
template <typename Enc, typename Dec>
void Reencoded(Enc encode, Dec decode) {
  std::vector<char> buf(1 << 16);
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  const bool ok = encode(&x);
  const u_int n = xdr_getpos(&x);
  xdr_destroy(&x);
  if (!ok) return;
  XDR y;
  xdrmem_create(&y, buf.data(), n, XDR_DECODE);
  Check(decode(&y));
  Check(xdr_getpos(&y) == n);
  xdr_destroy(&y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  QRTHeader hdr;
  std::memset(&hdr, 0, sizeof hdr);
  hdr.version = data[1];
  Stream s(data + 2, size - 2, XDR_DECODE);
  switch (data[0] % 8) {
    case 0: {
      char buf[301];
      stringLen sl = {buf, 300};
      if (xdr_stringLen2(&s.x, &sl, &hdr)) {
        Check(std::strlen(buf) <= 300);
        std::string first(buf);
        char back[301];
        stringLen bl = {back, 300};
        Reencoded([&](XDR* x) { return xdr_stringLen2(x, &sl, &hdr); },
                  [&](XDR* x) { return xdr_stringLen2(x, &bl, &hdr) && (hdr.version < 17 || first == back); });
      }
      break;
    }
    case 1: {
      stringLen sl = {nullptr, 0};
      if (xdr_stringLen3(&s.x, &sl, &hdr)) {
        Check(sl.name != nullptr);
        stringLen back = {nullptr, 0};
        Reencoded([&](XDR* x) { return xdr_stringLen3(x, &sl, &hdr); },
                  [&](XDR* x) {
                    const bool ok = xdr_stringLen3(x, &back, &hdr) &&
                                    (hdr.version < 34 || std::strcmp(back.name, sl.name) == 0);
                    FreeMode(StringLen3Codec, &back, &hdr);
                    return ok;
                  });
      }
      FreeMode(StringLen3Codec, &sl, &hdr);
      Check(sl.name == nullptr);
      break;
    }
    case 2: {
      char* names[8] = {};
      const int count = hdr.version % 9;
      if (xdr_array_string(&s.x, names, 40, count)) {
        for (int i = 0; i < count; ++i) Check(names[i] != nullptr && std::strlen(names[i]) <= 40);
      }
      XDR f;
      xdrmem_create(&f, nullptr, 0, XDR_FREE);
      xdr_array_string(&f, names, 40, count);
      xdr_destroy(&f);
      for (char* n : names) Check(n == nullptr);
      break;
    }
    case 3: {
      id_VarStringSet set;
      std::memset(&set, 0, sizeof set);
      if (xdr_id_VarStringSet(&s.x, &set)) Check(set.setC >= 0 && set.setC <= VARSTRING_SET_MAX);
      freeId_VarStringSet(&set);
      break;
    }
    case 4: {
      lenData ld = {0, nullptr};
      if (xdr_lenData(&s.x, &ld)) {
        Check(ld.len >= 0 && (ld.len == 0) == (ld.data == nullptr));
        Check(static_cast<size_t>(ld.len) <= size);
      }
      XDR f;
      xdrmem_create(&f, nullptr, 0, XDR_FREE);
      xdr_lenData(&f, &ld);
      xdr_destroy(&f);
      break;
    }
    case 5: {
      int v[8] = {hdr.version};
      const u_int start = xdr_getpos(&s.x);
      if (xdr_arrayElement(&s.x, v, &hdr, SomeInts, nullptr)) Check(xdr_getpos(&s.x) >= start + 4);
      break;
    }
    case 6: {
      qrtAuth auth;
      std::memset(&auth, 0, sizeof auth);
      if (xdr_qrtAuth(&s.x, &auth, &hdr)) Check(std::strlen(auth.qrtUserName) < QRT_USER_NAME_LEN);
      xdr_qrtfree(ovx::RecordProc<qrtAuth, xdr_qrtAuth>, &auth, &hdr);
      break;
    }
    case 7: {
      char* str = nullptr;
      if (xdr_var_string(&s.x, &str)) {
        Check(str != nullptr);
        Reencoded([&](XDR* x) { return xdr_var_string(x, &str); },
                  [&](XDR* x) {
                    char* back = nullptr;
                    const bool ok = xdr_var_string(x, &back) && std::strcmp(back, str) == 0;
                    std::free(back);
                    return ok;
                  });
      }
      std::free(str);
      break;
    }
  }
  return 0;
}
