// fuzz_xdr.h: what the XDR fuzz targets share.
#ifndef OVX_FUZZ_XDR_H
#define OVX_FUZZ_XDR_H

#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// XdrInput is a memory stream over a copy of the fuzzer's bytes, so that a
// codec that reads past them reads the copy's guard byte, not the fuzzer's
// memory.
struct XdrInput {
  XdrInput(const uint8_t* data, size_t size, xdr_op op) : bytes(data, data + size) {
    bytes.push_back(0);
    xdrmem_create(&x, reinterpret_cast<char*>(bytes.data()), static_cast<u_int>(size), op);
  }
  ~XdrInput() { xdr_destroy(&x); }
  XdrInput(const XdrInput&) = delete;
  XdrInput& operator=(const XdrInput&) = delete;
  std::vector<uint8_t> bytes;
  XDR x;
};

#endif
