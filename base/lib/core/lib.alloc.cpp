// lib.alloc.cpp: state of the allocation fault injector.
#include "lib.alloc.h"

namespace ovx {

long allocFailCountdown = 0;
long allocFailAfter = -1;
long allocCalls = 0;

}  // namespace ovx
