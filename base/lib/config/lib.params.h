/* lib.params.h: the configuration parameter tables and the parameter-file
 * syntax. */
#ifndef OVX_LIB_CONF_H
#define OVX_LIB_CONF_H

#include "lib.misc.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* The keys of genParams_, in table order. The rest of the library reads rows
 * by index, so a key never moves: new keys go at the end. Each X(key) also
 * gives the index constant GP_<key>. */
#define OVX_GEN_PARAM_KEYS(X) \
  X(QRT_CONFDIR)                           /* 0 */ \
  X(QRT_SERVERDIR)                         /* 1 */ \
  X(QRT_VAQ_DEBUG)                         /* 2 */ \
  X(QRT_DRQ_DEBUG)                         /* 3 */ \
  X(QRT_STRIP_DOMAIN)                      /* 4 */ \
  X(QRT_VAQ_PORT)                          /* 5 */ \
  X(QRT_DRQ_PORT)                          /* 6 */ \
  X(QRT_LOG_MASK)                          /* 7 */ \
  X(QRT_SERVER_HOSTS)                      /* 8 */ \
  X(QRT_AFS_CELLNAME)                      /* 9 */ \
  X(QRT_KRB_SERVICE)                       /* 10 */ \
  X(QRT_KRB_SRVTAB_FILE)                   /* 11 */ \
  X(QRT_AUTH)                              /* 12 */ \
  X(QRT_USE_HOSTEQUIV)                     /* 13 */ \
  X(QRT_ID_PORT)                           /* 14 */ \
  X(QRT_DCE_KEYFILE)                       /* 15 */ \
  X(QRT_DCE_PRINCIPAL)                     /* 16 */ \
  X(QRT_DRQ_TIMEOUT)                       /* 17 */ \
  X(QRT_API_CONNTIMEOUT)                   /* 18 */ \
  X(QRT_API_RECVTIMEOUT)                   /* 19 */ \
  X(QRT_AM_OPTIONS)                        /* 20 */ \
  X(QRT_TMPDIR)                            /* 21 */ \
  X(QRT_LOGDIR)                            /* 22 */ \
  X(QRT_CLUSTER_ID)                        /* 23 */ \
  X(QRT_DB_HOST)                           /* 24 */ \
  X(QRT_EVENT_RECEIVER)                    /* 25 */ \
  X(QRT_EVENT_PROGRAM)                     /* 26 */ \
  X(QRT_SECUREDIR)                         /* 27 */ \
  X(QRT_DHCP_ENV)                          /* 28 */ \
  X(QRT_SYMBOLIC_LINK)                     /* 29 */ \
  X(QRT_MASTER_LIST)                       /* 30 */ \
  X(QRT_MLS_LOG)                           /* 31 */ \
  X(QRT_ULDB_DOMAIN)                       /* 32 */ \
  X(QRT_ENABLE_CSA)                        /* 33 */ \
  X(QRT_INTERACTIVE_STDERR)                /* 34 */ \
  X(QRT_USER_DOMAIN)                       /* 35 */ \
  X(QRT_LOG_MASK_WIN)                      /* 36 */ \
  X(QRT_USE_ZVN)                           /* 37 */ \
  X(QRT_ZQM_NON_PRIVILEGED_PORTS)          /* 38 */ \
  X(QRT_GET_CONF)                          /* 39 */ \
  X(QRT_GETCONF_MAX)                       /* 40 */ \
  X(QRT_SECURE_COMM)                       /* 41 */ \
  X(QRT_DEBUG_VAQ)                         /* 42 */ \
  X(QRT_TIME_VAQ)                          /* 43 */ \
  X(QRT_RSH)                               /* 44 */ \
  X(QRT_STRICT_CHECKING)                   /* 45 */ \
  X(QRT_ZQM_ALLOW_ADDRESS_MAPPING)         /* 46 */ \
  X(QRT_HOST_NET_FILTER)                   /* 47 */ \
  X(QRT_DT_CLUSTER_WINDOW)                 /* 48 */ \
  X(QRT_DT_CLUSTER_EVALUATE_INTERVAL)      /* 49 */ \
  X(QRT_NON_PRIVILEGED_PORTS)              /* 50 */ \
  X(QRT_USE_PWD_WIN)                       /* 51 */ \
  X(QRT_LOGDIR_USE_WIN_REG)                /* 52 */ \
  X(QRT_SLURM_TMPDIR)                      /* 53 */ \
  X(QRT_HOST_CACHE_DISABLE)                /* 54 */ \
  X(QRT_SHIFT_JIS_INPUT)                   /* 55 */ \
  X(OVX_CONFDIR)                           /* 56 */ \
  X(OVX_SERVERDIR)                         /* 57 */ \
  X(OVX_VAQ_DEBUG)                         /* 58 */ \
  X(OVX_STRIP_DOMAIN)                      /* 59 */ \
  X(OVX_VAQ_PORT)                          /* 60 */ \
  X(OVX_LOG_MASK)                          /* 61 */ \
  X(OVX_MASTER_LIST)                       /* 62 */ \
  X(OVX_VAQ_CONNTIMEOUT)                   /* 63 */ \
  X(OVX_VAQ_RECVTIMEOUT)                   /* 64 */ \
  X(OVX_TMPDIR)                            /* 65 */ \
  X(OVX_LOGDIR)                            /* 66 */ \
  X(OVX_CLUSTER_ID)                        /* 67 */ \
  X(OVX_GET_CONF)                          /* 68 */ \
  X(OVX_GETCONF_MAX)                       /* 69 */ \
  X(OVX_DEBUG_VAQ)                         /* 70 */ \
  X(OVX_TIME_VAQ)                          /* 71 */ \
  X(OVX_PREFERRED_IP_MASK)                 /* 72 */ \
  X(OVX_QRT_CONFDIR)                       /* 73 */ \
  X(OVX_QRT_ENVDIR)                        /* 74 */ \
  X(OVX_HOST_CACHE_DISABLE)                /* 75 */ \
  X(OVX_RSH)                               /* 76 */ \
  X(QRT_DUALSTACK_PREFER_IPV6)             /* 77 */ \
  X(QRT_HOST_CACHE_PTTL)                   /* 78 */ \
  X(QRT_HOST_CACHE_NTTL)                   /* 79 */ \
  X(OVX_DUALSTACK_PREFER_IPV6)             /* 80 */ \
  X(OVX_HOST_CACHE_PTTL)                   /* 81 */ \
  X(OVX_HOST_CACHE_NTTL)                   /* 82 */ \
  X(QRT_LINUX_LEGACY_ACCT)                 /* 83 */ \
  X(OVX_DHCP_ENV)                          /* 84 */ \
  X(OVX_ENABLE_SUPPORT_IPV6)               /* 85 */ \
  X(QRT_ENABLE_SUPPORT_IPV6)               /* 86 */ \
  X(QRT_DT_CLUSTER_DISPATCH_WINDOW_ENH)    /* 87 */ \
  X(QRT_OVX_ENVDIR)                        /* 88 */ \
  X(QRT_UNIT_FOR_LIMITS)                   /* 89 */ \
  X(SIMU_LARGE_MEMINFO_FILE)               /* 90 */ \
  X(SIMU_LARGE_ZOPINFO_MULTIPLIED_BY)      /* 91 */ \
  X(QRT_GETPASSWD_RETRY_COUNT)             /* 92 */ \
  X(OVX_LOGDIR_USE_WIN_REG)                /* 93 */ \
  X(QRT_LOAD_USER_PROFILE)                 /* 94 */ \
  X(QRT_IO_TIMEOUT)                        /* 95 */ \
  X(QRT_VAQ_API_NTRIES)                    /* 96 */ \
  X(OVX_SIMPLIFIED_WEM)                    /* 97 */ \
  X(QRT_ZEWS_PORT_RANGE)                   /* 98 */ \
  X(OVX_PREDEFINED_RESOURCES)              /* 99 */ \
  X(QRT_ENABLE_OVX)                        /* 100 */ \
  X(QRT_STRICT_RESREQ)                     /* 101 */ \
  X(OVX_EXEC_PASSWORD_CIPHER)              /* 102 */ \
  X(QRT_EXEC_PASSWORD_CIPHER)              /* 103 */ \
  X(OVX_ENABLE_AUTO_DAEMON_SHUTDOWN)       /* 104 */ \
  X(DAEMON_SHUTDOWN_DELAY)                 /* 105 */ \
  X(QRT_CRAY_PS_CLIENT)                    /* 106 */ \
  X(OVX_LOGFILE_OWNER)                     /* 107 */ \
  X(QRT_LOGFILE_OWNER)                     /* 108 */ \
  X(OVX_TMPDIR_USE_WIN_REG)                /* 109 */ \
  X(QRT_TMPDIR_USE_WIN_REG)                /* 110 */ \
  X(QRT_SIMULATION)                        /* 111 */ \
  X(QRT_JOB_PROC_CHKINTERVAL)              /* 112 */ \
  X(QRT_SIMU_DISABLE_AUTODNS)              /* 113 */ \
  X(QRB_UPPERCASE_DOMAIN_NAME)             /* 114 */ \
  X(QRT_SAVE_OLD_FORMAT_PASSWD)            /* 115 */ \
  X(QRT_PASSWD_DIR)                        /* 116 */ \
  X(QRT_REMOTE_COPY_CMD)                   /* 117 */ \
  X(QRT_ZOP_LINUX_ENHANCE)                 /* 118 */ \
  X(QRT_WINDOWS_HOST_TYPES)                /* 119 */ \
  X(QRT_ZOP_REDHAT_LINUX_ENHANCE)          /* 120 */ \
  X(QRT_REG_HOSTCACHE)                     /* 121 */ \
  X(QRB_SHAREDIR)                          /* 122 */ \
  X(QRT_NON_SHARED_SERVERS)                /* 123 */ \
  X(QRT_FQ_CONFDIR)                        /* 124 */ \
  X(QRT_VROKE_INSTALL_DIR)                 /* 125 */ \
  X(QRT_FQ_TIMEOUT)                        /* 126 */ \
  X(QRT_PROCESS_TRACKING)                  /* 127 */ \
  X(QRT_LINUX_CGROUP_ACCT)                 /* 128 */ \
  X(QRT_WIN_USE_THREAD_TOKEN)              /* 129 */ \
  X(QRT_GETPWNAM_RETRY)                    /* 130 */ \
  X(QRB_RESOURCE_ENFORCE)                  /* 131 */ \
  X(QRB_FANOUT_TIMEOUT_PER_LAYER)          /* 132 */ \
  X(OVX_WORKDIR)                           /* 133 */ \
  X(QRB_CGROUP_MEM_INCLUDE_CACHE)          /* 134 */ \
  X(QRB_CGROUP_MEMSWAP_USAGE)              /* 135 */ \
  X(QRT_ZQM_TCP_KEEPALIVE)                 /* 136 */ \
  X(QRT_REG_FLOAT_HOSTS)                   /* 137 */ \
  X(QRT_ENABLE_TMP_UNIT)                   /* 138 */ \
  X(QRT_CALL_VAQ_WITH_TCP)                 /* 139 */ \
  X(QRT_DNS_CACHE_FLUSH_INTERVAL)          /* 140 */ \
  X(QRT_DNS_CACHE)                         /* 141 */ \
  X(QRT_UDP_PORT_RANGE)                    /* 142 */ \
  X(QRT_EXT_SERVERDIR)                     /* 143 */ \
  X(QRT_MQ_BROKER_HOSTS)                   /* 144 */ \
  X(MQTT_BROKER_HOST)                      /* 145 */ \
  X(MQTT_BROKER_PORT)                      /* 146 */ \
  X(QRT_IMAGE_INFO_EXPIRE_INTERVAL)        /* 147 */ \
  X(QRT_EXT_DISPLAY_UNROUNDED)             /* 148 */ \
  X(SIMU_LARGE_MAXMEM)                     /* 149 */ \
  X(SIMU_LARGE_MAXTMP)                     /* 150 */ \
  X(SIMU_LARGE_MAXMEM_MULTIPLIED_BY)       /* 151 */ \
  X(SIMU_LARGE_MAXTMP_MULTIPLIED_BY)       /* 152 */ \
  X(QRT_GPU_AUTOCONFIG)                    /* 153 */ \
  X(QRB_KRB_IMPERSONATE)                   /* 154 */ \
  X(QRT_DAEMONS_RUN_AS_ADMIN)              /* 155 */ \
  X(QRT_LD_SECURITY)                       /* 156 */ \
  X(QRT_ROOT_USER)                         /* 157 */ \
  X(QRT_AUTH_QUERY_COMMANDS)               /* 158 */

/* The keys of sudoParams_, in table order; X(key) gives SP_<key>. */
#define OVX_SUDO_PARAM_KEYS(X) \
  X(QRT_STARTUP_USERS)              /* 0 */ \
  X(QRT_STARTUP_PATH)               /* 1 */ \
  X(QRB_PRE_POST_EXEC_USER)         /* 2 */ \
  X(QRT_EPLAX_USER)                 /* 3 */ \
  X(QRT_EZKAR_USER)                 /* 4 */ \
  X(QRT_EZKAR_KEY)                  /* 5 */ \
  X(QRT_LOAD_PLUGINS)               /* 6 */ \
  X(QRB_PRE_POST_EXEC_LABEL)        /* 7 */ \
  X(OVX_STARTUP_USERS)              /* 8 */ \
  X(OVX_STARTUP_PATH)               /* 9 */ \
  X(QRT_AUDIT_ENABLE)               /* 10 */ \
  X(QRT_AUDIT_DIR)                  /* 11 */ \
  X(QRT_OVX_ADMIN_USER)             /* 12 */ \
  X(QRT_OVX_ADMIN_PASSWD)           /* 13 */ \
  X(OVX_STARTUP_ALTERNATE_PATHS)    /* 14 */ \
  X(QRB_IMPERSONATION_USERS)        /* 15 */ \
  X(QRT_EZKAR_OLDKEY)               /* 16 */ \
  X(QRT_EZKAR_OLDKEY_EXPIRY)        /* 17 */

/* The OVX_ keys that keep their value when qrt.conf sets them; every other
 * OVX_ key read from qrt.conf is dropped. */
#define OVX_QRT_OVX_PARAM_KEYS(X) \
  X(OVX_PREDEFINED_RESOURCES)           /* 0 */ \
  X(OVX_WORKDIR)                        /* 1 */ \
  X(OVX_DAEMONS_CPUS)                   /* 2 */ \
  X(OVX_DEFINE_NCPUS)                   /* 3 */ \
  X(OVX_SLAVE_CTRL_REMOTE_HOST)         /* 4 */ \
  X(OVX_ZOP_SWAP_REPORT)                /* 5 */ \
  X(OVX_DISABLE_UNRESOLVABLE_HOST)      /* 6 */ \
  X(OVX_ESVAQ_TIMEOUT)                  /* 7 */ \
  X(OVX_ENABLE_AUTO_DAEMON_SHUTDOWN)    /* 8 */ \
  X(OVX_STATIC_EVAQ_TIMEOUT)            /* 9 */ \
  X(OVX_VAQ_PG_SMOOTH_FACTOR)           /* 10 */ \
  X(OVX_SERVER_CTRL_REMOTE_HOST)        /* 11 */

#define OVX_PARAM_INDEX_GP(key) GP_##key,
#define OVX_PARAM_INDEX_SP(key) SP_##key,

/* genParamIndex: the row of each key in genParams_; GP_COUNT is the number of
 * rows before the terminating row. */
enum genParamIndex { OVX_GEN_PARAM_KEYS(OVX_PARAM_INDEX_GP) GP_COUNT };

/* sudoParamIndex: the row of each key in sudoParams_; SP_COUNT rows. */
enum sudoParamIndex { OVX_SUDO_PARAM_KEYS(OVX_PARAM_INDEX_SP) SP_COUNT };

/* genParams_: the main parameter table, GP_COUNT rows and a null-named end
 * row, read by index across the library. All values start null. */
OVX_API extern config_param genParams_[];

/* sudoParams_: the privileged parameters of the sudoers files, SP_COUNT rows
 * and an end row. All values start null. */
extern config_param sudoParams_[];

/* qrt_ovx_params: the OVX_ keys that qrt.conf may set, ended by a null name.
 * The values are never used and stay null. */
extern config_param qrt_ovx_params[];

/* registryParams_: the names of the settings that host programs may keep in
 * a system registry, ended by a null name. Nothing in the library reads or
 * fills it; its values stay null. */
OVX_API extern config_param registryParams_[];

/* Reading the parameter files. */

/* errLineNum_: the line number of the first bad line of the file that
 * readfileconfenv read last; 0 when it had none. */
OVX_API extern int errLineNum_;

/* parseLine takes one logical line of a parameter file apart: a key made of
 * the first word up to its first '=', and the value right after that sign,
 * either one word or a double-quoted run of words joined by single blanks.
 * 0 with *key and *value in storage of the parser (overwritten by the next
 * call; the caller does not free them); -1 with qrerrno 25 for a line of 4095
 * bytes or more, 68 for bad syntax (no '=' in the first word, white space
 * right after the sign, an unclosed quote, a second value), or 98 or 23 when
 * memory runs out. The line itself is not changed. */
OVX_API int parseLine(char *line, char **key, char **value);

/* readfileconfenv reads the parameter file at path and stores the value of
 * every key that list1 or list2 has in that table (a later line replaces an
 * earlier one); lines whose key begins with filter are ignored. At the paths
 * /etc/ovx.sudoers and /etc/qrt.sudoers the file must be owned by root and
 * give no permission to group or others. 0 on success; -1 with qrerrno 3 for
 * a null path, 24 when the file cannot be opened or read to its end, 93 when
 * a sudoers file cannot be opened, checked or read, 94 when it is not root's
 * alone, 23 when memory runs out, or the code of the first bad line (its
 * number in errLineNum_), in which case every good line has still been
 * stored. list2 and filter may be null. */
OVX_API int readfileconfenv(config_param *list1, config_param *list2, const char *path, const char *filter);

/* matchEnv returns 1 when a row of list has the key name (compared exactly),
 * else 0, also for a null name or list. */
OVX_API int matchEnv(const char *name, const config_param *list);

/* setConfEnvOv stores a heap copy of value ("" for null) in the row of name,
 * replacing and freeing the value it had, unless overwrite is 0 and the row
 * already has one. 1 on success and when name or list is null or list has no
 * such row; 0 with qrerrno 23 when memory runs out (the row is unchanged). */
OVX_API int setConfEnvOv(const char *name, const char *value, config_param *list, int overwrite);

/* setConfEnv is setConfEnvOv with overwrite 1. */
OVX_API int setConfEnv(const char *name, const char *value, config_param *list);

/* setConfEnv2 is setConfEnv on genParams_ when list is null. */
OVX_API int setConfEnv2(const char *name, const char *value, config_param *list);

/* getConfParam copies the value of name in genParams_ into buffer (size
 * bytes; "" when the value is unset, and also when it does not fit) and
 * returns 1; 0 for an unknown key or a null name or buffer. */
OVX_API int getConfParam(const char *name, char *buffer, int size);

/* setConfParam replaces the value of name in genParams_ by a heap copy of
 * value, or unsets it for a null value; 0. -1 for a null name or an unknown
 * key, and with qrerrno 23 when memory runs out (the old value stays). */
OVX_API int setConfParam(const char *name, const char *value);

/* doEnvParams_ replaces the value of every row of list that has an
 * environment variable of the same name (even an empty one), except
 * QRT_UNIT_FOR_LIMITS, the OVX_ keys while the orchestration layer is
 * disabled, and QRB_PACK_MEVUND, QRB_MAX_PACK_JOBS and QRB_PACK_SKIP_ERROR
 * while QRB_INTERNAL_DISABLE_PACK_ENV is set and not empty. A set-user-id or
 * set-group-id process takes nothing from the environment. 0, also for a null
 * list; -1 with qrerrno 23 when memory runs out. */
OVX_API int doEnvParams_(config_param *list);

/* matchOVXInQRTPara returns 1 when key is one of qrt_ovx_params, else 0. */
OVX_API int matchOVXInQRTPara(const char *key);

/* cleanupConfParams4Base frees every value of genParams_ and sudoParams_ and
 * leaves them unset; 0. */
OVX_API int cleanupConfParams4Base(void);

OVX_EXTERN_C_END

#endif
