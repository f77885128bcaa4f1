// Administration and configuration records: host locks, parameter and
// administrator updates, dynamic hosts, passwords, activation priority, the
// load programs' environment, host announcement and live reconfiguration.
#include "lib.adminrec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib.err.h"
#include "lib.ezkar.h"
#include "lib.i18n.h"
#include "lib.syslog.h"
#include "lib.users.h"
#include "lib.xdr.h"
#include "lib.hostrec.h"
#include "nscache.h"
#include "ovx_alloc.h"
#include "transport/internal.h"
#include "xdr/internal.h"

namespace {

// Protocol version from which a lock carries the user name.
constexpr int kLockNameVersion = 9;

constexpr u_int kUserNameMax = QRT_USER_NAME_LEN - 1;

// Each string of a list takes at least its length word on the wire.
constexpr uint64_t kMinStringBytes = 4;

bool ClientHas(int version) { return clientXdrVersion == -1 || clientXdrVersion >= version; }

// StringList is a count with one or two string arrays of that many entries
// (names alone, or names and values coded in pairs).
struct StringList {
  int* count;
  char*** a;
  char*** b;  // null for a list of names alone

  void Release() const {
    for (char*** arr : {a, b}) {
      if (arr == nullptr || *arr == nullptr) continue;
      for (int i = 0; i < *count; ++i) std::free((*arr)[i]);
      std::free(*arr);
      *arr = nullptr;
    }
    *count = 0;
  }

  // Count codes the count; decoding checks it against the stream and
  // allocates the arrays zeroed (qrerrno 23 when one cannot be had).
  bool Count(XDR* xdrs) const {
    if (xdrs->x_op == XDR_ENCODE) {
      if (*count < 0 || (*count > 0 && (*a == nullptr || (b != nullptr && *b == nullptr)))) return false;
      return xdr_int(xdrs, count);
    }
    *a = nullptr;
    if (b != nullptr) *b = nullptr;
    *count = 0;
    int n = 0;
    const uint64_t per = kMinStringBytes * (b != nullptr ? 2 : 1);
    if (!xdr_int(xdrs, &n) || n < 0 || !ovx::XdrHasRoom(xdrs, static_cast<uint64_t>(n) * per)) return false;
    if (n == 0) return true;
    *a = static_cast<char**>(ovx::Calloc(static_cast<size_t>(n), sizeof(char*)));
    if (b != nullptr && *a != nullptr) {
      *b = static_cast<char**>(ovx::Calloc(static_cast<size_t>(n), sizeof(char*)));
    }
    *count = n;
    if (*a == nullptr || (b != nullptr && *b == nullptr)) {
      Release();
      qrerrno = QRE_NO_MEM;
      return false;
    }
    return true;
  }

  bool Entries(XDR* xdrs) const {
    for (int i = 0; i < *count; ++i) {
      if (!xdr_var_string(xdrs, &(*a)[i]) || (b != nullptr && !xdr_var_string(xdrs, &(*b)[i]))) return false;
    }
    return true;
  }
};

void FreeString(char** s) {
  std::free(*s);
  *s = nullptr;
}

// Decoded finishes a record codec: a decode that failed releases what the
// record got, so the caller is left with an empty record.
template <typename R>
bool_t Decoded(XDR* xdrs, R* rec, bool ok, void (*release)(R*)) {
  if (!ok && xdrs->x_op == XDR_DECODE) release(rec);
  return ok ? TRUE : FALSE;
}

void ReleaseUpdConf(qrtUpdConf* r) { StringList{&r->numParams, &r->paramNames, &r->paramValues}.Release(); }
void ReleaseUpdAdmins(qrtUpdAdmins* r) { StringList{&r->numAdmins, &r->admins, nullptr}.Release(); }
void ReleaseAddHost(qrtAddHost* r) {
  FreeString(&r->hostName);
  StringList{&r->numParams, &r->paramNames, &r->paramValues}.Release();
}
void ReleaseEvaqEnv(ovxEvaqEnv* r) {
  FreeString(&r->envSuffix);
  FreeString(&r->envValue);
}
void ReleaseAnn(vaqHostAnnReq* r) { StringList{&r->nhosts, &r->hostnames, nullptr}.Release(); }
void ReleaseLiveConf(qrtLiveConf* r) {
  FreeString(&r->identity);
  StringList{&r->numParams, &r->paramNames, &r->paramValues}.Release();
}

// ReadAuth decodes an authentication record (xdr_qrtAuth refuses a kind
// outside the enumeration); a failure frees the credential it read.
bool ReadAuth(XDR* xdrs, qrtAuth* auth, QRTHeader* hdr);

// ReleaseAuthData frees the credential an authentication record holds
// (xdr_qrtAuth's free mode leaves it to the record's holder).
void ReleaseAuthData(qrtAuth* auth) {
  if (ovx::TokenKind(auth->kind)) {
    std::free(auth->k.authToken.data);
    auth->k.authToken.data = nullptr;
    auth->k.authToken.len = 0;
  }
}

bool ReadAuth(XDR* xdrs, qrtAuth* auth, QRTHeader* hdr) {
  std::memset(auth, 0, sizeof *auth);
  const bool ok = xdr_qrtAuth(xdrs, auth, hdr);
  if (!ok) ReleaseAuthData(auth);
  return ok;
}

// PasswdBlock codes one password block as variable opaque data of at most
// QRT_PASSWD_BLOCK bytes; an encoder sends the whole block.
bool PasswdBlock(XDR* xdrs, char** block) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      FreeString(block);
      return true;
    case XDR_ENCODE: {
      if (*block == nullptr) return false;
      u_int n = QRT_PASSWD_BLOCK;
      return xdr_bytes(xdrs, block, &n, QRT_PASSWD_BLOCK) != 0;
    }
    case XDR_DECODE:
      break;
  }
  uint32_t len = 0;
  if (!ovx::XdrCheckCounted(xdrs, QRT_PASSWD_BLOCK, &len)) return false;
  char* b = static_cast<char*>(ovx::Calloc(1, QRT_PASSWD_BLOCK));
  if (b == nullptr) {
    qrerrno = QRE_NO_MEM;
    return false;
  }
  u_int n = 0;
  char* p = b;
  if (!xdr_bytes(xdrs, &p, &n, QRT_PASSWD_BLOCK)) {
    std::free(b);
    return false;
  }
  *block = b;
  return true;
}

bool UserPass(XDR* xdrs, char** username, char** oldpass, char** newpass) {
  if (xdrs->x_op == XDR_DECODE) *username = *oldpass = *newpass = nullptr;
  return xdr_var_string(xdrs, username) && PasswdBlock(xdrs, oldpass) && PasswdBlock(xdrs, newpass);
}

void ReleaseUserPass(userpass* r) {
  FreeString(&r->username);
  FreeString(&r->oldpass);
  FreeString(&r->newpass);
}

void ReleaseUserPassAuth(userpassWithAuth* r) {
  FreeString(&r->username);
  FreeString(&r->oldpass);
  FreeString(&r->newpass);
  if (r->auth != nullptr) {
    ReleaseAuthData(r->auth);
    std::free(r->auth);
    r->auth = nullptr;
  }
}

// HostInfoAnswer codes a host-information reply with its shared tables:
// decoding allocates both into *answer; free mode releases them (tables
// first, so the reply's free mode does not see them) and nulls *answer,
// with or without a header; a failed decode releases what it allocated.
bool HostInfoAnswer(XDR* xdrs, hostInfoReply** answer, QRTHeader* hdr) {
  QRTHeader none;
  std::memset(&none, 0, sizeof none);
  if (hdr == nullptr) hdr = &none;
  if (xdrs->x_op == XDR_FREE) {
    hostInfoReply* r = *answer;
    if (r == nullptr) return true;
    if (r->shortQrInfo != nullptr) {
      xdr_shortQrInfo(xdrs, r->shortQrInfo, hdr);
      std::free(r->shortQrInfo);
      r->shortQrInfo = nullptr;
    }
    xdr_hostInfoReply(xdrs, r, hdr);
    std::free(r);
    *answer = nullptr;
    return true;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    return *answer != nullptr && (*answer)->shortQrInfo != nullptr && xdr_hostInfoReply(xdrs, *answer, hdr);
  }
  *answer = nullptr;
  auto* r = static_cast<hostInfoReply*>(ovx::Calloc(1, sizeof(hostInfoReply)));
  auto* t = static_cast<shortQrInfo*>(ovx::Calloc(1, sizeof(shortQrInfo)));
  if (r == nullptr || t == nullptr) {
    std::free(r);
    std::free(t);
    qrerrno = QRE_NO_MEM;
    return false;
  }
  r->shortQrInfo = t;
  if (!xdr_hostInfoReply(xdrs, r, hdr)) {
    // The codec released its host block; the tables block goes with them.
    XDR f;
    xdrmem_create(&f, nullptr, 0, XDR_FREE);
    HostInfoAnswer(&f, &r, hdr);
    xdr_destroy(&f);
    return false;
  }
  *answer = r;
  return true;
}

void ReleaseLiveReply(liveHostReply* r) {
  if (r->type == 0) {
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    HostInfoAnswer(&x, &r->msg.hostInfo, nullptr);
    xdr_destroy(&x);
  } else {
    FreeString(&r->msg.errMsg);
  }
}

}  // namespace

extern "C" {

bool_t xdr_vaqLock(XDR* xdrs, vaqLock* lock, QRTHeader* hdr) {
  if (xdrs == nullptr || lock == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  const bool decode = xdrs->x_op == XDR_DECODE;
  vaqLock v = *lock;
  if (decode) v.qrtUserName[0] = '\0';
  if (!xdr_int(xdrs, &v.on) || !xdr_time_t(xdrs, &v.time) || !xdr_int(xdrs, &v.uid)) return FALSE;
  const bool named = decode ? hdr->version >= kLockNameVersion : ClientHas(kLockNameVersion);
  if (named) {
    if (!ovx::XdrFixedString(xdrs, v.qrtUserName, kUserNameMax)) return FALSE;
  } else if (decode && getQRTUserByUid_(static_cast<uid_t>(v.uid), v.qrtUserName, sizeof v.qrtUserName) < 0) {
    return FALSE;
  }
  // The clamp of an encoded time reaches the caller's record, as the time
  // codec does for its own variable.
  *lock = v;
  return TRUE;
}

bool_t xdr_qrtUpdConf(XDR* xdrs, qrtUpdConf* upd) {
  if (xdrs == nullptr || upd == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    ReleaseUpdConf(upd);
    return TRUE;
  }
  const StringList l{&upd->numParams, &upd->paramNames, &upd->paramValues};
  return Decoded(xdrs, upd, l.Count(xdrs) && l.Entries(xdrs), ReleaseUpdConf);
}

bool_t xdr_qrtUpdAdmins(XDR* xdrs, qrtUpdAdmins* upd) {
  if (xdrs == nullptr || upd == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    ReleaseUpdAdmins(upd);
    return TRUE;
  }
  const StringList l{&upd->numAdmins, &upd->admins, nullptr};
  return Decoded(xdrs, upd, l.Count(xdrs) && l.Entries(xdrs), ReleaseUpdAdmins);
}

bool_t xdr_qrtAddHost(XDR* xdrs, qrtAddHost* add) {
  if (xdrs == nullptr || add == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    ReleaseAddHost(add);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) std::memset(add, 0, sizeof *add);
  const StringList l{&add->numParams, &add->paramNames, &add->paramValues};
  return Decoded(xdrs, add, xdr_var_string(xdrs, &add->hostName) && l.Count(xdrs) && l.Entries(xdrs),
                 ReleaseAddHost);
}

bool_t xdr_qrtRemoveHost(XDR* xdrs, qrtRemoveHost* rm) {
  if (xdrs == nullptr || rm == nullptr) return FALSE;
  if (xdrs->x_op == XDR_DECODE) rm->hostName = nullptr;
  return xdr_var_string(xdrs, &rm->hostName);
}

bool_t xdr_userPasswd(XDR* xdrs, userpass* up) {
  if (xdrs == nullptr || up == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    ReleaseUserPass(up);
    return TRUE;
  }
  return Decoded(xdrs, up, UserPass(xdrs, &up->username, &up->oldpass, &up->newpass), ReleaseUserPass);
}

bool_t xdr_userPasswdWithAuth(XDR* xdrs, userpassWithAuth* up, QRTHeader* hdr) {
  if (xdrs == nullptr || up == nullptr || hdr == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_FREE:
      ReleaseUserPassAuth(up);
      return TRUE;
    case XDR_ENCODE:
      return up->auth != nullptr && UserPass(xdrs, &up->username, &up->oldpass, &up->newpass) &&
             xdr_qrtAuth(xdrs, up->auth, hdr);
    case XDR_DECODE:
      break;
  }
  up->auth = nullptr;
  bool ok = UserPass(xdrs, &up->username, &up->oldpass, &up->newpass);
  if (ok) {
    up->auth = static_cast<qrtAuth*>(ovx::Calloc(1, sizeof(qrtAuth)));
    if (up->auth == nullptr) qrerrno = QRE_NO_MEM;
    ok = up->auth != nullptr && ReadAuth(xdrs, up->auth, hdr);
  }
  return Decoded(xdrs, up, ok, ReleaseUserPassAuth);
}

bool_t xdr_ovxActivate(XDR* xdrs, ovxActivatePriority* act) {
  if (xdrs == nullptr || act == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdr_int(xdrs, &act->priority);
}

bool_t xdr_ovxEvaqEnv(XDR* xdrs, ovxEvaqEnv* env) {
  if (xdrs == nullptr || env == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    ReleaseEvaqEnv(env);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) env->envSuffix = env->envValue = nullptr;
  return Decoded(xdrs, env, xdr_var_string(xdrs, &env->envSuffix) && xdr_var_string(xdrs, &env->envValue),
                 ReleaseEvaqEnv);
}

int xdrsize_vaqHostAnnReq(vaqHostAnnReq* req) {
  if (req == nullptr) return 0;
  int64_t n = 8;
  for (int i = 0; i < req->nhosts && req->hostnames != nullptr; ++i) {
    const char* h = req->hostnames[i];
    n += h == nullptr ? 8 : 8 + static_cast<int64_t>((std::strlen(h) + 1) & ~size_t{3});
  }
  return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

bool_t xdr_vaqHostAnnReq(XDR* xdrs, vaqHostAnnReq* req) {
  if (xdrs == nullptr || req == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    ReleaseAnn(req);
    return TRUE;
  }
  // The count of names comes first but the names only after the second
  // word, so the list's count is coded apart from its entries.
  const StringList l{&req->nhosts, &req->hostnames, nullptr};
  if (xdrs->x_op == XDR_ENCODE) return l.Count(xdrs) && xdr_int(xdrs, &req->count) && l.Entries(xdrs);
  req->hostnames = nullptr;
  req->nhosts = 0;
  int n = 0;
  int count = 0;
  if (!xdr_int(xdrs, &n) || !xdr_int(xdrs, &count)) return FALSE;
  if (n < 0 || !ovx::XdrHasRoom(xdrs, static_cast<uint64_t>(n) * kMinStringBytes)) return FALSE;
  req->count = count;
  if (n > 0) {
    req->hostnames = static_cast<char**>(ovx::Calloc(static_cast<size_t>(n), sizeof(char*)));
    if (req->hostnames == nullptr) {
      qrerrno = QRE_NO_MEM;
      return FALSE;
    }
    req->nhosts = n;
  }
  return Decoded(xdrs, req, l.Entries(xdrs), ReleaseAnn);
}

bool_t xdr_liveHostReplay(XDR* xdrs, liveHostReply* reply, QRTHeader* hdr) {
  if (xdrs == nullptr || reply == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    ReleaseLiveReply(reply);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) reply->msg.hostInfo = nullptr;
  if (!xdr_int(xdrs, &reply->type)) return FALSE;
  if (reply->type == 0) return HostInfoAnswer(xdrs, &reply->msg.hostInfo, hdr) ? TRUE : FALSE;
  if (xdrs->x_op == XDR_DECODE) reply->msg.errMsg = nullptr;
  return xdr_var_errMsg(xdrs, &reply->msg.errMsg);
}

bool_t xdr_qrtLiveConf(XDR* xdrs, qrtLiveConf* conf, QRTHeader* hdr) {
  if (xdrs == nullptr || conf == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    ReleaseLiveConf(conf);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) std::memset(conf, 0, sizeof *conf);
  enum_t action = conf->actions;
  enum_t object = conf->object_type;
  const StringList l{&conf->numParams, &conf->paramNames, &conf->paramValues};
  const bool ok = xdr_enum(xdrs, &action) && xdr_enum(xdrs, &object) && xdr_var_string(xdrs, &conf->identity) &&
                  l.Count(xdrs) && l.Entries(xdrs);
  if (xdrs->x_op == XDR_DECODE) {
    // An action or object outside its enumeration names nothing the daemon
    // or its commands know.
    if (ok && (action < LiC_ACTION_ADDMEMBER || action > LiC_ACTION_END || object < LiC_OBJECT_USER ||
               object > LiC_OBJECT_END)) {
      ReleaseLiveConf(conf);
      return FALSE;
    }
    conf->actions = static_cast<livConfAction_t>(action);
    conf->object_type = static_cast<livConfObject_t>(object);
  }
  return Decoded(xdrs, conf, ok, ReleaseLiveConf);
}

bool_t xdr_qrtLiveConf_auth(XDR* xdrs, qrtLiveConfAuth* rec, QRTHeader* hdr) {
  if (xdrs == nullptr || rec == nullptr || hdr == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_FREE:
      ReleaseAuthData(&rec->auth);
      return xdr_qrtLiveConf(xdrs, &rec->conf, hdr);
    case XDR_ENCODE: {
      const char* host = qr_getmyhostname2();
      if (host == nullptr) return FALSE;
      char client[] = "user";
      char server[] = "vaq";
      ezkarparams ep{};
      ep.client = client;
      ep.server = server;
      qrtAuth auth{};
      if (getAuth_(&auth, host, &ep) < 0) {
        ReleaseAuthData(&auth);
        return FALSE;
      }
      const bool ok = xdr_qrtAuth(xdrs, &auth, hdr);
      ReleaseAuthData(&auth);
      return ok && xdr_qrtLiveConf(xdrs, &rec->conf, hdr);
    }
    case XDR_DECODE:
      break;
  }
  // The received record is the caller's to check: it is kept, not dropped.
  if (!ReadAuth(xdrs, &rec->auth, hdr)) return FALSE;
  if (!xdr_qrtLiveConf(xdrs, &rec->conf, hdr)) {
    ReleaseAuthData(&rec->auth);
    return FALSE;
  }
  return TRUE;
}

void freeupQrtLiveConf(qrtLiveConf* conf) {
  if (conf == nullptr) return;
  FreeString(&conf->identity);
  if (conf->numParams == 0) return;
  if (conf->paramNames == nullptr || conf->paramValues == nullptr) {
    // Two catalogue texts in one call: copy the first, whose buffer the
    // second look-up may reuse.
    char what[64];
    std::snprintf(what, sizeof what, "%s", _i18n_msg_get(qr_catd, QR_NL_FAILN, 4000, "Parameter"));
    qr_syslog(LOG_ERR, "%s: %s %s", "freeupQrtLiveConf", what, _i18n_msg_get(qr_catd, QR_NL_FAILN, 2604, "invalid"));
    return;
  }
  ReleaseLiveConf(conf);
}

}  // extern "C"
