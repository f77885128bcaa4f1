// lib.params.cpp: the parameter tables. Their keys come from the lists in
// lib.conf.h, so the order and the index constants cannot drift apart.
#include "lib.params.h"

// The tables keep paramName as a plain char* for the C callers; the keys are
// literals that nothing writes through.
#define OVX_PARAM_ROW(key) {const_cast<char *>(#key), nullptr},

config_param genParams_[GP_COUNT + 1] = {OVX_GEN_PARAM_KEYS(OVX_PARAM_ROW){nullptr, nullptr}};

config_param sudoParams_[SP_COUNT + 1] = {OVX_SUDO_PARAM_KEYS(OVX_PARAM_ROW){nullptr, nullptr}};

config_param qrt_ovx_params[] = {OVX_QRT_OVX_PARAM_KEYS(OVX_PARAM_ROW){nullptr, nullptr}};

config_param registryParams_[] = {
    OVX_PARAM_ROW(QRT_SERVERDIR) OVX_PARAM_ROW(QRT_BINDIR) OVX_PARAM_ROW(QRT_LIBDIR)
    OVX_PARAM_ROW(QRT_GLOBAL_ADMIN_GROUP) OVX_PARAM_ROW(QRT_LOCAL_ADMIN_GROUP) OVX_PARAM_ROW(QRT_TMPDIR)
    OVX_PARAM_ROW(QRT_USE_ZVN) OVX_PARAM_ROW(QRT_CONFDIR) OVX_PARAM_ROW(QRT_LOGDIR)
    OVX_PARAM_ROW(OVX_SERVERDIR) OVX_PARAM_ROW(OVX_BINDIR) OVX_PARAM_ROW(OVX_LIBDIR)
    OVX_PARAM_ROW(OVX_TMPDIR) OVX_PARAM_ROW(OVX_LOGDIR){nullptr, nullptr}};

#undef OVX_PARAM_ROW

namespace ovx {

// The settings the log opener reads (declared by the logging layer, below).
const char *LogFileOwnerSetting() {
  const char *owner = genParams_[GP_OVX_LOGFILE_OWNER].paramValue;
  return owner != nullptr ? owner : genParams_[GP_QRT_LOGFILE_OWNER].paramValue;
}

const char *TmpUnitSetting() { return genParams_[GP_QRT_ENABLE_TMP_UNIT].paramValue; }

const char *OvxLayerSetting() { return genParams_[GP_QRT_ENABLE_OVX].paramValue; }

}  // namespace ovx
