// fuzz_records.h: what the record-codec fuzz targets share: a decode of the
// input, and on success an encode of the record and a decode of that.
#ifndef OVX_FUZZ_RECORDS_H
#define OVX_FUZZ_RECORDS_H

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_util.h"
#include "fuzz_xdr.h"
#include "lib.hostrec.h"
#include "lib.ovxhdr.h"
#include "xdr/internal.h"

// Holder keeps a record zeroed, with the shared tables a reply points to.
template <typename R>
struct Holder {
  R rec;
  shortQrInfo tables;
  Holder() {
    std::memset(&rec, 0, sizeof rec);
    std::memset(&tables, 0, sizeof tables);
    if constexpr (requires { rec.shortQrInfo; }) rec.shortQrInfo = &tables;
  }
};

template <typename R>
void FreeAll(xdrproc_t codec, Holder<R>* h, QRTHeader* hdr) {
  xdr_qrtfree(codec, &h->rec, hdr);
  // A full cluster record's tables are the tables codec's.
  if constexpr (requires { h->rec.shortInfo; }) {
    xdr_qrtfree(ovx::RecordProc<shortQrInfo, xdr_shortQrInfo>, &h->rec.shortInfo, hdr);
  }
}

// Roundtrip decodes the input with |codec| and the sender's header; a
// record that decodes must encode for a peer of |encodeVersion| and decode
// again from those bytes (encodeVersion -1: no second pass). Everything is freed on every path (the kept
// storage of a reply codec goes with the first record's free, before the
// second decode replaces it).
template <typename R>
void Roundtrip(XDR* in, xdrproc_t codec, QRTHeader* hdr, int encodeVersion, size_t inputSize) {
  auto first = std::make_unique<Holder<R>>();
  if (!codec(in, &first->rec, hdr)) {
    FreeAll(codec, first.get(), hdr);
    return;
  }
  if (encodeVersion < 0) {
    FreeAll(codec, first.get(), hdr);
    return;
  }
  QRTHeader enc = *hdr;
  enc.version = static_cast<unsigned char>(encodeVersion);
  std::vector<char> buf(2 * inputSize + 65536);
  XDR out;
  xdrmem_create(&out, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  const bool encoded = codec(&out, &first->rec, &enc);
  const u_int used = xdr_getpos(&out);
  xdr_destroy(&out);
  FreeAll(codec, first.get(), hdr);
  Check(encoded);
  auto second = std::make_unique<Holder<R>>();
  XDR back;
  xdrmem_create(&back, buf.data(), used, XDR_DECODE);
  Check(codec(&back, &second->rec, &enc));
  Check(xdr_getpos(&back) == used);
  xdr_destroy(&back);
  FreeAll(codec, second.get(), &enc);
}

// RecordInput splits a target's input: a selector byte, the sender's
// protocol version, then the record's bytes (at least two bytes).
struct RecordInput {
  RecordInput(const uint8_t* data, size_t size) : selector(data[0]), in(data + 2, size - 2, XDR_DECODE) {
    std::memset(&hdr, 0, sizeof hdr);
    hdr.version = data[1];
  }
  uint8_t selector;
  QRTHeader hdr;
  XdrInput in;
};

template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
constexpr xdrproc_t Proc = ovx::RecordProc<R, F>;

#endif
