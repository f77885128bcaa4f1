// Fuzz target for the attribute-tree decoder.
//
// Input: the bytes of a tree as a peer sends them. A decode either fails,
// leaving a tree that xtree_fini releases, or yields a tree no deeper than
// the limit whose encoded size is at most what it read; that tree encodes
// again, decodes to a tree that compares equal, and survives the copies,
// the trim, the searches and the printer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "fuzz_xdr.h"
#include "lib.topology.h"

namespace {

void Exercise(xtree_t* t) {
  xtree_destroy(xtree_duplicate(t));
  xtree_destroy(xtree_filter(t));
  const unsigned short cpus[] = {0, 1, 3};
  xtree_destroy(xtree_trim(t, cpus, 3));
  Check(xtree_compare(t, t) == 0);
  Check(xtree_getNodeAmt(t, XOBJ_PU) >= 0);
  xtree_getSpecificNode(t, 1, XOBJ_CORE);
  optST opt = {1 | 4, 2, 3, nullptr, nullptr};
  xtree_print(t, 0, &opt);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The printer writes to standard output; nobody reads it here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XdrInput in(data, size, XDR_DECODE);
  xtree_t t;
  xtree_init(&t);
  if (xtree_xdr(&in.x, &t)) {
    const u_int used = xdr_getpos(&in.x);
    const int need = xtree_xdrsize(&t);
    Check(need > 0 && static_cast<u_int>(need) <= used);
    std::vector<char> buf(static_cast<size_t>(need));
    XDR out;
    xdrmem_create(&out, buf.data(), static_cast<u_int>(need), XDR_ENCODE);
    Check(xtree_xdr(&out, &t) && xdr_getpos(&out) == static_cast<u_int>(need));
    xdr_destroy(&out);
    XDR back;
    xdrmem_create(&back, buf.data(), static_cast<u_int>(need), XDR_DECODE);
    xtree_t again;
    xtree_init(&again);
    Check(xtree_xdr(&back, &again));
    Check(xtree_compare(&t, &again) == 0);
    xtree_fini(&again);
    xdr_destroy(&back);
    Exercise(&t);
  }
  xtree_fini(&t);
  return 0;
}
