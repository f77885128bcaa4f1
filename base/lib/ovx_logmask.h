// ovx_logmask.h: internals of the log mask for the log opener
// (OVX_INTERNAL_HEADER).
#ifndef OVX_LOGMASK_H
#define OVX_LOGMASK_H

namespace ovx {

// SetCurLogMask sets the library's log mask without touching the system
// log's own priority mask (qr_setlogmask sets both).
void SetCurLogMask(int mask);

}  // namespace ovx

#endif
