/* secplugin.h: the security plug-in interface of libovxdefault.
 *
 * A host loads the library, looks up sec_plugin_initialize or
 * sec_plugin_initialize_ext, passes its utility table and a parameter string,
 * and receives a filled operation table. Every operation takes the host's
 * opaque per-connection handle first and returns one of the SEC_* codes. */
#ifndef OVX_SECPLUGIN_H
#define OVX_SECPLUGIN_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* Status codes of every operation and entry point. */
#define SEC_OK 0
#define SEC_ERR 1
#define SEC_ERR_NOUSER 5
#define SEC_ERR_NOTAUTH 6
#define SEC_ERR_NOMEM 7
#define SEC_ERR_NOPLUGIN 8
#define SEC_AUTH_DONE 9
#define SEC_ERR_BADREPLY 10
#define SEC_AUTH_FAILED 11
#define SEC_CONTINUE 12
#define SEC_ERR_USERLEN 16
#define SEC_ERR_NOKEY 17
#define SEC_ERR_CREDEXPIRED 18
#define SEC_ERR_NOPASSWD 19

/* Failure reasons that failreason reports on the client side. */
#define SEC_REASON_NONE 0
#define SEC_REASON_FAILED 1
#define SEC_REASON_CREDENTIAL 2
#define SEC_REASON_CREATED 3
#define SEC_REASON_PROTOCOL 4
#define SEC_REASON_NOUSER 5

/* Token types that authtokentype reports on the server side (0: none yet). */
#define SEC_TOKEN_PASSWORD 1
#define SEC_TOKEN_CREDENTIAL 2

/* Callback identifiers passed to callcallback. */
#define SEC_CB_USERNAME 1
#define SEC_CB_PASSWORD 3
#define SEC_CB_CREDTTL 4

/* Flag bits of default_data_t.bits. */
#define DATA_SERVER 0x01
#define DATA_CLIENT 0x02
#define DATA_AUTHENTICATED 0x04
#define DATA_LOCALUSER 0x08
#define DATA_REMOTEUSER 0x10
#define DATA_SKEY 0x20

/* sec_context_t: the host's opaque per-connection handle. */
typedef void *sec_context_t;

/* datablock_t: a byte block passed by value. */
typedef struct datablock {
  char *data;
  uint32_t len;
} datablock_t;

/* sec_utility_funcs_t: the host's utility table; every slot may be null, in
 * which case the plug-in uses the standard function of the same name. */
typedef struct sec_utility_funcs {
  void *(*calloc)(size_t nmemb, size_t size);
  void *(*malloc)(size_t size);
  void (*free)(void *ptr);
  void *(*realloc)(void *ptr, size_t size);
  char *(*strdup)(const char *s);
  /* callcallback hands back a block that the plug-in then owns; the length
   * counts characters only, without a terminating zero. 0 on success. */
  int (*callcallback)(void *callbacks, int id, void **data, int *len);
  int (*ctx_getplugindata)(sec_context_t ctx, void **data);
  int (*ctx_getcallbacks)(sec_context_t ctx, void **callbacks);
  int (*ctx_setplugindata)(sec_context_t ctx, void *data);
} sec_utility_funcs_t;

/* sec_plugin_t: the operation table; the host owns it, the entry points fill
 * it. The user and group management slots are the host's own. */
typedef struct sec_plugin {
  char *name;
  int (*finalize)(void);
  int (*client_initialize)(sec_context_t ctx);
  int (*client_start)(sec_context_t ctx, char **out, int *outlen);
  int (*client_step)(sec_context_t ctx, const char *in, int inlen, char **out, int *outlen);
  int (*client_finalize)(sec_context_t ctx);
  int (*server_initialize)(sec_context_t ctx);
  int (*server_start)(sec_context_t ctx, const char *in, int inlen, char **out, int *outlen);
  int (*server_step)(sec_context_t ctx, const char *in, int inlen, char **out, int *outlen);
  int (*server_finalize)(sec_context_t ctx);
  int (*get_localuser)(sec_context_t ctx, char **user);
  int (*get_remoteuser)(sec_context_t ctx, char **user);
  int (*encrypt)(sec_context_t ctx, const char *in, int inlen, char **out, int *outlen);
  int (*decrypt)(sec_context_t ctx, const char *in, int inlen, char **out, int *outlen);
  int (*sign)(sec_context_t ctx, const char *msg, int msglen, char **sig, int *siglen);
  int (*verify)(sec_context_t ctx, const char *msg, int msglen, const char *sig, int siglen);
  int (*get_cred)(sec_context_t ctx, char **cred, int *credlen);
  int (*set_cred)(sec_context_t ctx, const char *cred, int credlen);
  int (*save_cred)(sec_context_t ctx);
  int (*read_cred)(sec_context_t ctx);
  int (*remove_cred)(sec_context_t ctx);
  int (*clear_cred)(sec_context_t ctx);
  int (*failreason)(sec_context_t ctx, int *reason);
  int (*get_users)(sec_context_t ctx, char ***users, int *count);
  int (*is_user)(sec_context_t ctx, const char *user);
  int pluginver;
  int (*add_user)(sec_context_t ctx, const char *user, const char *passwd);
  int (*del_user)(sec_context_t ctx, const char *user);
  int (*modify_user)(sec_context_t ctx, const char *user, const char *passwd);
  int (*is_group)(sec_context_t ctx, const char *group);
  int (*is_groupmember)(sec_context_t ctx, const char *group, const char *user);
  int (*group_get_users)(sec_context_t ctx, const char *group, char ***users, int *count);
  int (*user_get_groups)(sec_context_t ctx, const char *user, char ***groups, int *count);
  int (*get_groups)(sec_context_t ctx, char ***groups, int *count);
  int (*authtokentype)(sec_context_t ctx, int *tokentype);
} sec_plugin_t;

/* default_data_t: the plug-in's record for one context. */
typedef struct default_data {
  int bits;
  char localuser[65];
  char remoteuser[65];
  unsigned char skey[16];
  datablock_t credential;
  datablock_t internal;
  time_t cred_expire;
  int reason;
  int authtokentype;
} default_data_t;

/* sec_plugin_initialize copies |utilfuncs|, records |param| ("<dir>[,<minutes>]",
 * or null), loads the user-database key and fills |plugin|. Returns SEC_OK,
 * SEC_ERR_NOPLUGIN for a null |plugin| (nothing changed) or SEC_ERR_NOMEM when
 * the parameter string cannot be copied. */
OVX_API int sec_plugin_initialize(const sec_utility_funcs_t *utilfuncs, const char *param,
                                  sec_plugin_t *plugin);

/* sec_plugin_initialize_ext is sec_plugin_initialize for a host that passes its
 * framework version: it also sets pluginver to 2 and, for a framework version of
 * 2 or more, clears the eight user and group slots. */
OVX_API int sec_plugin_initialize_ext(int fwVersion, const sec_utility_funcs_t *utilfuncs,
                                      const char *param, sec_plugin_t *plugin);

/* getenckey loads the user-database key into the 16 bytes at |enckey| from
 * |keyfile|, or, when that is null or empty, from the OVX_KEYFILE that
 * <OVX_CONFDIR>/ovx.conf (or the environment) names. Returns 0 when the key was
 * loaded or there is nothing to load, -1 when OVX_CONFDIR is unset, -2 when the
 * key file is unusable. A failure text goes into |errmsg| when it is not null;
 * the buffer must hold 2048 bytes. */
OVX_API int getenckey(const char *keyfile, unsigned char *enckey, char *errmsg);

/* vars: one entry of a configuration table; a table ends with a null key. */
typedef struct vars {
  const char *key;
  char *value;
} vars;

/* initovxenv reads ovx.conf (|file|, or the one OVX_ENVDIR or OVX_CONFDIR
 * locates) into |v|, then lets the environment override each listed key.
 * Always returns 0; the values belong to the table. */
OVX_API int initovxenv(const char *file, vars *v);

/* isdigitstr: 1 for the empty text and a text of decimal digits only, else 0
 * (0 for null). */
OVX_API int isdigitstr(const char *string);

/* trim cuts trailing white space in place and returns a pointer to the first
 * character that is not white space, inside the same text. */
OVX_API char *trim(char *pszSource);

/* convertstr2array splits |originalstr| at commas, dropping empty fields and
 * trimming each; returns a new null-terminated array of new texts (the caller
 * frees each text and the array), or null for null input or no memory. */
OVX_API char **convertstr2array(const char *originalstr);

/* isexludedusergroup: 1 when |usergroupname| is in the null-terminated
 * |excludedlist|, else 0. */
OVX_API int isexludedusergroup(const char *usergroupname, char **excludedlist);

OVX_EXTERN_C_END

#endif
