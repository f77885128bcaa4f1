/* base.h: the chief header of the base library. */
#ifndef OVX_BASE_H
#define OVX_BASE_H

#include "lib.conf.h"
#include "lib.misc.h"
#include "lib.osal.h"
#include "lib.signal.h"
#include "lib.rdwr.h"
#include "lib.channel.h"

#endif
