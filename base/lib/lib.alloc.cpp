// lib.alloc.cpp: state of the allocation fault injector.
#include "lib.alloc.h"

namespace ovx {

long allocFailCountdown = 0;

}  // namespace ovx
