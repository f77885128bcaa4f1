// lib.params.cpp: the parameter tables. Their keys come from the lists in
// lib.conf.h, so the order and the index constants cannot drift apart.
#include "lib.conf.h"

// The tables keep paramName as a plain char* for the C callers; the keys are
// literals that nothing writes through.
#define OVX_PARAM_ROW(key) {const_cast<char *>(#key), nullptr},

config_param genParams_[GP_COUNT + 1] = {OVX_GEN_PARAM_KEYS(OVX_PARAM_ROW){nullptr, nullptr}};

config_param sudoParams_[SP_COUNT + 1] = {OVX_SUDO_PARAM_KEYS(OVX_PARAM_ROW){nullptr, nullptr}};

config_param qrt_ovx_params[] = {OVX_QRT_OVX_PARAM_KEYS(OVX_PARAM_ROW){nullptr, nullptr}};

#undef OVX_PARAM_ROW
