/* base.h: the chief header of the base library. */
#ifndef OVX_BASE_H
#define OVX_BASE_H

#include "lib.params.h"
#include "lib.channel.h"
#include "lib.err.h"
#include "lib.hostvars.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.confpair.h"
#include "lib.secconf.h"
#include "lib.masters.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.osal.h"
#include "lib.proc.h"
#include "lib.rdwr.h"
#include "lib.signal.h"
#include "lib.readers.h"
#include "lib.words.h"
#include "lib.syslog.h"
#include "lib.units.h"
#include "lib.bitset.h"
#include "lib.base64.h"
#include "lib.gpu.h"
#include "lib.icu.h"
#include "sockaddr.h"
#include "tzkutil.h"
#include "lib.profile.h"
#include "lib.hostlist.h"
#include "lib.addrrange.h"

#endif
