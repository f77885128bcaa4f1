// Fuzz target for the self-describing structure decoder.
//
// Input: a byte choosing the receiver's table (the one-int record, the
// cluster and host container-image lists, the record of every slot kind),
// then the message. A decode that fails leaves the record byte for byte as
// it was and allocates nothing that outlives it (the sanitizers report
// leaks); one that succeeds converts to JSON, sizes, encodes within its
// size, decodes again, and frees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "complex_tables.h"
#include "fuzz_util.h"
#include "fuzz_xdr.h"
#include "lib.xdrcomplex.h"

namespace {

using namespace ovxtest::tables;

const xdr_structinfo_t* const kTables[] = {kOneInt, _structinfo_clsDockerImgs, _structinfo_hostDockerImgs, kAll};

// A record buffer larger than any of the records, its tail a guard.
constexpr size_t kRecord = 512;
static_assert(sizeof(All) <= kRecord && sizeof(clsDockerImgs) <= kRecord);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const xdr_structinfo_t* table = kTables[data[0] % 4];
  XdrInput in(data + 1, size - 1, XDR_DECODE);
  alignas(16) unsigned char rec[kRecord];
  std::memset(rec, 0xA5, sizeof rec);
  alignas(16) unsigned char before[kRecord];
  std::memcpy(before, rec, sizeof rec);
  if (!xdr_complex(&in.x, rec, table)) {
    Check(std::memcmp(rec, before, sizeof rec) == 0);
    return 0;
  }
  char* json = nullptr;
  if (convertCtoJSON_string(rec, table, &json) == 0) std::free(json);
  const int need = xdrsize_complex(rec, table);
  Check(need > 0);
  std::vector<char> buf(static_cast<size_t>(need));
  XDR out;
  xdrmem_create(&out, buf.data(), static_cast<u_int>(need), XDR_ENCODE);
  Check(xdr_complex(&out, rec, table));
  const u_int used = xdr_getpos(&out);
  xdr_destroy(&out);
  alignas(16) unsigned char again[kRecord] = {};
  XDR back;
  xdrmem_create(&back, buf.data(), used, XDR_DECODE);
  Check(xdr_complex(&back, again, table));
  xdr_destroy(&back);
  Check(xdrfree_complex(again, table));
  Check(xdrfree_complex(rec, table));
  return 0;
}
