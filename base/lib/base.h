/* base.h: the chief header of the base library. */
#ifndef OVX_BASE_H
#define OVX_BASE_H

#include "lib.conf.h"
#include "lib.units.h"
#include "lib.bitset.h"
#include "lib.base64.h"
#include "lib.gpu.h"
#include "standin.units.h"

#endif
