// Functions of units not built yet, for the ICU binding.
#include "lib.misc.h"

extern "C" {

// Stand-in: the configuration reader of the product's qrt.conf/ovx.conf;
// reads nothing and reports failure, so the ICU directory comes from the
// environment alone.
__attribute__((weak)) int readconfenv_(config_param *pList1, config_param *pList2, char *confPath) {
  (void)pList1;
  (void)pList2;
  (void)confPath;
  return -1;
}

}  // extern "C"
