// ovx_alloc.cpp: state of the allocation fault injector.
#include "ovx_alloc.h"

namespace ovx {

AllocFaults allocFaults;

}  // namespace ovx
