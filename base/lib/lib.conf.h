/* lib.conf.h: the configuration parameter tables. */
#ifndef OVX_LIB_CONF_H
#define OVX_LIB_CONF_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* config_param: one parameter row. The table does not own paramName; it owns
 * paramValue (a heap copy, null when unset). Tables end with a null name. */
typedef struct config_param {
  char *paramName;
  char *paramValue;
} config_param;

/* genParams_: the main parameter table, read by index across the library. */
OVX_API extern config_param genParams_[];

OVX_EXTERN_C_END

#endif
