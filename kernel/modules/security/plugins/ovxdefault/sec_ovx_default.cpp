// The plug-in's entry points, operation table and per-context record.
#include "secplugin.h"
