/* lib.confpair.h: the QRT_/OVX_ parameter pairs and the settings derived
 * from the loaded tables: the daemon port, the IPv6 switch, the port policy,
 * the name-service cache's start, the message-broker endpoints, the
 * HPC-extension words, the add-on directories, two GPU flags, the UDP port
 * range and the host network filters.
 *
 * One thread at a time: the caches and flags here are process-wide. */
#ifndef OVX_LIB_CONFPAIR_H
#define OVX_LIB_CONFPAIR_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* qrtHostNetFilter_t: the host network filters of the host program: |cnt|
 * address-range patterns in |filters| in order of preference (an entry may
 * be null), and the |badFiltersCnt| entries of |badFilters| that were found
 * malformed. The host program fills and owns it. */
typedef struct qrtHostNetFilter {
  int cnt;
  char **filters;
  int badFiltersCnt;
  char **badFilters;
} qrtHostNetFilter_t;

/* qrtHostNetFilter: the process's host network filters; nothing in the
 * configuration layer fills it. */
OVX_API extern qrtHostNetFilter_t qrtHostNetFilter;

/* stripDomains_: a heap copy of the name-service cache's encoded
 * strip-domain list (a length byte and the characters per domain, a 0 byte
 * at the end), or null; replaced after each start of the cache. */
OVX_API extern char *stripDomains_;

/* qradminCalled: set by setQradminUsed. */
OVX_API extern int qradminCalled;

/* replaceQrtByOvx makes a pair of values equal: when *ovxparam is set,
 * *qrtparam is replaced by a copy of it; else when *qrtparam is set,
 * *ovxparam receives a copy of it; else nothing changes. The caller chooses
 * the winner by the order of the two. 0; -1 for a null address, or when
 * memory runs out (the losing side is then left unset). */
OVX_API int replaceQrtByOvx(char **qrtparam, char **ovxparam);

/* convertToOvxParams makes the pairs of genParams_ equal with the OVX_ side
 * winning, joins OVX_STARTUP_USERS and QRT_STARTUP_USERS, and fills
 * OVX_LOGDIR, OVX_LOG_MASK and OVX_TMPDIR from their QRT_ forms when they are
 * unset or empty; convertAllToQrtParams makes its 27 pairs equal with the
 * QRT_ side winning. The first load runs one of them. */
OVX_API void convertToOvxParams(void);
OVX_API void convertAllToQrtParams(void);

/* getVaqPort makes QRT_VAQ_PORT and OVX_VAQ_PORT equal and returns the
 * daemon's port in network byte order, cached once a port is found; 0 while
 * none is configured. */
OVX_API unsigned short getVaqPort(void);

/* setGenParamsVaqPort replaces OVX_VAQ_PORT by a copy of |port| (null:
 * unset). */
OVX_API void setGenParamsVaqPort(const char *port);

/* resetGenParamsStrictCheck replaces QRT_STRICT_CHECKING by a copy of
 * |value| when it is not null. The security option mask, once decoded, does
 * not change. */
OVX_API void resetGenParamsStrictCheck(const char *value);

/* setEnableSupport4IPv6 decides the IPv6 switch from OVX_ENABLE_SUPPORT_IPV6
 * and QRT_ENABLE_SUPPORT_IPV6 (the OVX_ form first while the layer is
 * enabled, the QRT_ form first otherwise; on when the text begins with y or
 * Y) and hands it to the socket-address functions; isEnableSupport4IPv6
 * returns it. */
OVX_API void setEnableSupport4IPv6(void);
OVX_API int isEnableSupport4IPv6(void);

/* nonPrivilegedPorts returns 1 when the library uses non-privileged ports, 0
 * for privileged ones: 1 when OVX_SIMPLIFIED_WEM is y, else by
 * QRT_NON_PRIVILEGED_PORTS (n: 0; unset or y: 1; anything else: 1 after one
 * warning). Decided at the first call. */
OVX_API int nonPrivilegedPorts(void);

/* setQradminUsed marks the process as the administration command;
 * overrideNonPriPortsSetting returns 1 when it is marked and the real user is
 * root. setEnforcePPort asks for privileged ports; enforcePPort returns 1
 * when asked and the real user is root. */
OVX_API void setQradminUsed(void);
OVX_API int overrideNonPriPortsSetting(void);
OVX_API void setEnforcePPort(void);
OVX_API int enforcePPort(void);

/* set_ns_stripDomain_ sets the name-service cache's strip-domain list from
 * OVX_STRIP_DOMAIN or QRT_STRIP_DOMAIN (the layer's form first) without
 * starting the cache, and replaces stripDomains_ by a copy of the list. */
OVX_API void set_ns_stripDomain_(void);

/* dnscache_syslog is the log hook of the name-service cache: it writes
 * |message| (null: nothing) at |level| as it stands; nothing in it is taken
 * as a format. */
OVX_API void dnscache_syslog(int level, const char *message);

/* ns_init_wrapper starts the name-service cache once, with the settings of
 * the loaded tables, when neither it nor initenv_ has started it. */
OVX_API void ns_init_wrapper(void);

/* get_broker_info finds the message-broker endpoints: the blank-separated
 * hosts of |hoststr| (QRT_MQ_BROKER_HOSTS) with port 1883, else the one host
 * |ehost| (MQTT_BROKER_HOST) with the port |eport| (MQTT_BROKER_PORT, 1024 to
 * 65535; null: 1883). 0 with *mqhosts a new array of *nmqhosts heap copies
 * (released with free_strArray) and *mqport the port; -1 after an error line
 * when both texts are null, the port is out of range or the host list holds
 * no host. */
OVX_API int get_broker_info(const char *hoststr, const char *ehost, const char *eport, char ***mqhosts,
                            int *nmqhosts, int *mqport);

/* free_strArray frees the first *size elements of *strs and the array, then
 * sets *strs to null and *size to 0; nothing for a null *strs. */
OVX_API void free_strArray(char ***strs, int *size);

/* getQRTHPCExtensions_ returns the bits of the HPC-extension words of |text|
 * (compared without regard to case; unknown words ignored): 0x8000 unless
 * NO_HOST_RUSAGE is among them, 0x8 also unless NO_CUMULATIVE_RUSAGE is;
 * 0x8008 for null. */
OVX_API int getQRTHPCExtensions_(const char *text);

/* The add-on directories: getVUQConfDir returns QRT_FQ_CONFDIR,
 * getVUQ_obkTopDir QRT_VROKE_INSTALL_DIR (texts of genParams_, null when
 * unset); isVUQEnabled is 1 when either is set; get_VUQ_timeout returns
 * QRT_FQ_TIMEOUT when it is a whole number of 0 or more, else 5. */
OVX_API char *getVUQConfDir(void);
OVX_API char *getVUQ_obkTopDir(void);
OVX_API int isVUQEnabled(void);
OVX_API int get_VUQ_timeout(void);

/* Two flags that host programs keep here (-1 and 0 at start). */
OVX_API int getGpuAutoConfigInLib(void);
OVX_API void setGpuAutoConfigInLib(int value);
OVX_API int getQrbGpuNewSyntax(void);
OVX_API void setQrbGpuNewSyntax(int value);

/* checkQRTUDPPortRangeParam returns 1 for a null |range| or one of the form
 * low-high with low above 1023 and high not 0 and not below low; else 0. */
OVX_API int checkQRTUDPPortRangeParam(const char *range);

/* logBadQrtHostNetFIlters writes a warning for each bad entry of
 * qrtHostNetFilter, after |note| when given; |caller| names the writer
 * (null: this function). Nothing when there is no bad entry. */
OVX_API void logBadQrtHostNetFIlters(const char *caller, const char *note);

OVX_EXTERN_C_END

#endif
