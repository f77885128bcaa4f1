// The plug-in's entry points, operation table, allocation rule and
// per-context record.
#include <libxml/parser.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovx_secret.h"
#include "sec_ovx_internal.h"
#include "sec_ovx_token.h"
#include "secplugin.h"

// The record's layout is shared with hosts that inspect it.
static_assert(sizeof(datablock_t) == 16);
static_assert(offsetof(default_data_t, bits) == 0);
static_assert(offsetof(default_data_t, localuser) == 4);
static_assert(offsetof(default_data_t, remoteuser) == 69);
static_assert(offsetof(default_data_t, skey) == 134);
static_assert(offsetof(default_data_t, credential) == 152);
static_assert(offsetof(default_data_t, internal) == 168);
static_assert(offsetof(default_data_t, cred_expire) == 184);
static_assert(offsetof(default_data_t, reason) == 192);
static_assert(offsetof(default_data_t, authtokentype) == 196);
static_assert(sizeof(default_data_t) == 200);
static_assert(offsetof(sec_utility_funcs_t, ctx_setplugindata) == 8 * sizeof(void*));
static_assert(offsetof(sec_plugin_t, pluginver) == 25 * sizeof(void*));
static_assert(offsetof(sec_plugin_t, authtokentype) == 34 * sizeof(void*));

extern "C" {

sec_utility_funcs_t myfuncs = {};
char* myparam = nullptr;
int valid_period = ovx::kDefaultValidPeriod;
unsigned char my_k[16] = {};

}  // extern "C"

namespace ovx {
namespace {

// Whether my_k holds a key the installation chose, and whether the
// installation's default has been put there yet.
bool g_have_key = false;
bool g_key_started = false;

// ParseMinutes is the standard decimal conversion of the text after the comma:
// leading blanks and a sign accepted, stopping at the first non-digit.
long ParseMinutes(const char* text) {
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (errno == ERANGE) v = v < 0 ? LONG_MIN : LONG_MAX;
  return v;
}

// LoadPluginKey puts the installation's default key into my_k before the
// first key-file load, and applies the loader's outcome afterwards.
void LoadPluginKey() {
  if (!g_key_started) {
    g_have_key = LoadDefaultUserDbKey(my_k);
    g_key_started = true;
  }
  KeyLoad outcome = KeyLoad::kNothing;
  LoadUserDbKey(nullptr, my_k, nullptr, &outcome);
  switch (outcome) {
    case KeyLoad::kLoaded:
      g_have_key = true;
      break;
    case KeyLoad::kUnusableDefault: {
      // convert2Key put the default back, or cleared the key when there is none.
      Secret<16> probe;
      g_have_key = LoadDefaultUserDbKey(probe.data());
      break;
    }
    case KeyLoad::kNothing:
    case KeyLoad::kNoConfDir:
    case KeyLoad::kUnusableKept:
      break;
  }
}

}  // namespace

void* HostCalloc(size_t n, size_t size) {
  return myfuncs.calloc != nullptr ? myfuncs.calloc(n, size) : std::calloc(n, size);
}
void* HostMalloc(size_t size) { return myfuncs.malloc != nullptr ? myfuncs.malloc(size) : std::malloc(size); }
void HostFree(void* p) {
  if (myfuncs.free != nullptr) {
    myfuncs.free(p);
  } else {
    std::free(p);
  }
}
void* HostRealloc(void* p, size_t size) {
  return myfuncs.realloc != nullptr ? myfuncs.realloc(p, size) : std::realloc(p, size);
}
char* HostStrdup(const char* s) { return myfuncs.strdup != nullptr ? myfuncs.strdup(s) : ::strdup(s); }

default_data_t* GetRecord(sec_context_t ctx) {
  void* data = nullptr;
  if (myfuncs.ctx_getplugindata == nullptr || myfuncs.ctx_getplugindata(ctx, &data) != 0) return nullptr;
  return static_cast<default_data_t*>(data);
}

bool HaveUserDbKey() { return g_have_key; }

bool UsersXmlPath(char (&path)[kUsersXmlPathSize]) {
  if (myparam == nullptr) return false;
  int n = std::snprintf(path, sizeof path, "%s/users.xml", myparam);
  return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

}  // namespace ovx

extern "C" {

default_data_t* data_new(int context) {
  auto* d = static_cast<default_data_t*>(ovx::HostCalloc(1, sizeof(default_data_t)));
  if (d != nullptr) d->bits = context;
  return d;
}

void data_del(default_data_t* data) {
  if (data == nullptr) return;
  // The credential is the key to a session, and the record holds the session
  // key: leave nothing of them behind.
  ovx::WipeAndFree(data->credential.data, data->credential.len);
  data->credential.data = nullptr;
  data->credential.len = 0;
  ovx::WipeAndFree(data->internal.data, data->internal.len);
  data->internal.data = nullptr;
  data->internal.len = 0;
  ovx::WipeAndFree(data, sizeof *data);
}

int adjust_datablock(datablock_t* block, unsigned int minsize) {
  // The length is reported as an int; a block that could not be reported is refused.
  if (minsize > INT_MAX) return -1;
  if (block->len >= minsize) return block->len > INT_MAX ? INT_MAX : static_cast<int>(block->len);
  void* p = ovx::HostRealloc(block->data, minsize);
  if (p == nullptr) return -1;
  block->data = static_cast<char*>(p);
  block->len = minsize;
  return static_cast<int>(minsize);
}

// NewRecord creates and attaches a record for one side of a connection.
static int NewRecord(sec_context_t ctx, int side) {
  default_data_t* d = data_new(side);
  if (d == nullptr) return SEC_ERR_NOMEM;
  if (myfuncs.ctx_setplugindata == nullptr || myfuncs.ctx_setplugindata(ctx, d) != 0) {
    data_del(d);
    return SEC_ERR;
  }
  return SEC_OK;
}

// DropRecord detaches and releases the context's record.
static int DropRecord(sec_context_t ctx) {
  void* data = nullptr;
  if (myfuncs.ctx_getplugindata == nullptr || myfuncs.ctx_getplugindata(ctx, &data) != 0) return SEC_ERR;
  if (data == nullptr) return SEC_OK;
  if (myfuncs.ctx_setplugindata == nullptr || myfuncs.ctx_setplugindata(ctx, nullptr) != 0) return SEC_ERR;
  data_del(static_cast<default_data_t*>(data));
  return SEC_OK;
}

int client_init(sec_context_t ctx) { return NewRecord(ctx, DATA_CLIENT); }

int server_init(sec_context_t ctx) {
  // users.xml must be there before a server context is worth having.
  char path[ovx::kUsersXmlPathSize];
  struct stat st;
  if (!ovx::UsersXmlPath(path) || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return SEC_ERR;
  return NewRecord(ctx, DATA_SERVER);
}

int client_fini(sec_context_t ctx) { return DropRecord(ctx); }
int server_fini(sec_context_t ctx) { return DropRecord(ctx); }

int server_step(sec_context_t ctx, const char*, int, char** out, int* outlen) {
  static char reply_failed = 'F';
  *out = &reply_failed;
  *outlen = 1;
  if (default_data_t* d = ovx::GetRecord(ctx)) d->bits &= ~DATA_AUTHENTICATED;
  return SEC_AUTH_FAILED;
}

int get_localuser(sec_context_t ctx, char** user) {
  default_data_t* d = ovx::GetRecord(ctx);
  if (d == nullptr) return SEC_ERR;
  if ((d->bits & DATA_LOCALUSER) == 0) return SEC_ERR_NOUSER;
  *user = d->localuser;
  return SEC_OK;
}

int get_remoteuser(sec_context_t ctx, char** user) {
  default_data_t* d = ovx::GetRecord(ctx);
  if (d == nullptr) return SEC_ERR;
  if ((d->bits & DATA_REMOTEUSER) == 0) return SEC_ERR_NOUSER;
  *user = d->remoteuser;
  return SEC_OK;
}

int failreason(sec_context_t ctx, int* reason) {
  default_data_t* d = ovx::GetRecord(ctx);
  if (d == nullptr) return SEC_ERR;
  *reason = d->reason;
  return SEC_OK;
}

int authtokentype(sec_context_t ctx, int* tokentype) {
  default_data_t* d = ovx::GetRecord(ctx);
  if (d == nullptr) return SEC_ERR;
  *tokentype = d->authtokentype;
  return SEC_OK;
}

int finalize(void) {
  xmlCleanupParser();
  if (myparam != nullptr) ovx::HostFree(myparam);
  myparam = nullptr;
  return SEC_OK;
}

OVX_API int sec_plugin_initialize(const sec_utility_funcs_t* utilfuncs, const char* param, sec_plugin_t* plugin) {
  if (plugin == nullptr) return SEC_ERR_NOPLUGIN;
  valid_period = ovx::kDefaultValidPeriod;
  // A second initialisation releases the previous copy with the table that made it.
  if (myparam != nullptr) {
    ovx::HostFree(myparam);
    myparam = nullptr;
  }
  if (utilfuncs != nullptr) {
    myfuncs = *utilfuncs;
  } else {
    myfuncs = sec_utility_funcs_t{};
  }
  if (param != nullptr) {
    myparam = ovx::HostStrdup(param);
    if (myparam == nullptr) return SEC_ERR_NOMEM;
    if (char* comma = std::strchr(myparam, ',')) {
      *comma = '\0';
      long minutes = ovx::ParseMinutes(comma + 1);
      // Clamped so the seconds still fit an int.
      if (minutes > 0) valid_period = minutes > INT_MAX / 60 ? INT_MAX / 60 * 60 : static_cast<int>(minutes) * 60;
    }
  }
  xmlInitParser();
  xmlCheckVersion(20903);
  ovx::LoadPluginKey();

  char* name = ovx::HostStrdup("ovxdefault");
  if (name == nullptr) return SEC_ERR_NOMEM;
  // Filled in slot order; the designated initialisers make the compiler check it.
  const sec_plugin_t ops = {
      .name = name,
      .finalize = finalize,
      .client_initialize = client_init,
      .client_start = client_start,
      .client_step = client_step,
      .client_finalize = client_fini,
      .server_initialize = server_init,
      .server_start = server_start,
      .server_step = server_step,
      .server_finalize = server_fini,
      .get_localuser = get_localuser,
      .get_remoteuser = get_remoteuser,
      .encrypt = my_encrypt,
      .decrypt = decrypt,
      .sign = sign,
      .verify = verify,
      .get_cred = get_cred,
      .set_cred = set_cred,
      .save_cred = save_cred,
      .read_cred = read_cred,
      .remove_cred = remove_cred,
      .clear_cred = clear_cred,
      .failreason = failreason,
      .get_users = nullptr,
      .is_user = nullptr,
      // The host's own: the version and the user and group slots.
      .pluginver = plugin->pluginver,
      .add_user = plugin->add_user,
      .del_user = plugin->del_user,
      .modify_user = plugin->modify_user,
      .is_group = plugin->is_group,
      .is_groupmember = plugin->is_groupmember,
      .group_get_users = plugin->group_get_users,
      .user_get_groups = plugin->user_get_groups,
      .get_groups = plugin->get_groups,
      .authtokentype = authtokentype,
  };
  *plugin = ops;
  return SEC_OK;
}

OVX_API int sec_plugin_initialize_ext(int fwVersion, const sec_utility_funcs_t* utilfuncs, const char* param,
                                      sec_plugin_t* plugin) {
  int rc = sec_plugin_initialize(utilfuncs, param, plugin);
  if (rc != SEC_OK) return rc;
  plugin->pluginver = 2;
  if (fwVersion >= 2) {
    plugin->add_user = nullptr;
    plugin->del_user = nullptr;
    plugin->modify_user = nullptr;
    plugin->is_group = nullptr;
    plugin->is_groupmember = nullptr;
    plugin->group_get_users = nullptr;
    plugin->user_get_groups = nullptr;
    plugin->get_groups = nullptr;
  }
  return SEC_OK;
}

}  // extern "C"
