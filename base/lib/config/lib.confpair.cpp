// lib.confpair.cpp: making the QRT_/OVX_ pairs equal, and the settings other
// subsystems derive from the loaded tables.
#include "lib.confpair.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostname.h"
#include "internal.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.masters.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "lib.words.h"
#include "ovx_alloc.h"
#include "sockaddr.h"

extern "C" {
// These objects have C linkage, so code outside this unit can read or set them directly.
// badFiltersCnt is the bound that logBadQrtHostNetFIlters trusts when it walks badFilters.
qrtHostNetFilter_t qrtHostNetFilter = {0, nullptr, 0, nullptr};
// A heap string owned here. ReplaceStripDomains frees it and stores a new copy, so a pointer taken
// from it goes stale at the next replacement.
char *stripDomains_ = nullptr;
int qradminCalled = 0;
int ns_init_called = 0;
}

namespace {

// Stays 0 until setEnableSupport4IPv6 runs. FillNsInitArg reads it, so the switch must be settled
// before the name service is started.
int ipv6Switch = 0;
// Held in network byte order; 0 means that no valid port has been read yet, so getVaqPort tries
// again on its next call.
unsigned short vaqPortCache = 0;
// -1 means undecided. The first nonPrivilegedPorts call stores 0 or 1, and that answer then holds
// for the life of the process.
int portPolicy = -1;
int enforcePPortFlag = 0;
int gpuAutoconfigInLib = -1;
int gpuNewSyntax = 0;

// Two rows of genParams_, where the order carries the meaning: Pair lets second overwrite first,
// and first only fills second when second is null. Swapping the two members of an entry reverses
// which setting wins.
struct RowPair {
  int first;
  int second;
};

// The pairs in which the OVX_ side wins while the layer is enabled, as
// (QRT_ row, OVX_ row).
constexpr RowPair kOvxWins[] = {
    {GP_QRT_VAQ_DEBUG, GP_OVX_VAQ_DEBUG},
    {GP_QRT_STRIP_DOMAIN, GP_OVX_STRIP_DOMAIN},
    {GP_QRT_VAQ_PORT, GP_OVX_VAQ_PORT},
    {GP_QRT_MASTER_LIST, GP_OVX_MASTER_LIST},
    {GP_QRT_API_CONNTIMEOUT, GP_OVX_VAQ_CONNTIMEOUT},
    {GP_QRT_API_RECVTIMEOUT, GP_OVX_VAQ_RECVTIMEOUT},
    {GP_QRT_CLUSTER_ID, GP_OVX_CLUSTER_ID},
    {GP_QRT_GET_CONF, GP_OVX_GET_CONF},
    {GP_QRT_GETCONF_MAX, GP_OVX_GETCONF_MAX},
    {GP_QRT_DEBUG_VAQ, GP_OVX_DEBUG_VAQ},
    {GP_QRT_TIME_VAQ, GP_OVX_TIME_VAQ},
    {GP_QRT_HOST_CACHE_DISABLE, GP_OVX_HOST_CACHE_DISABLE},
    {GP_QRT_RSH, GP_OVX_RSH},
    {GP_QRT_DUALSTACK_PREFER_IPV6, GP_OVX_DUALSTACK_PREFER_IPV6},
    {GP_QRT_HOST_CACHE_PTTL, GP_OVX_HOST_CACHE_PTTL},
    {GP_QRT_HOST_CACHE_NTTL, GP_OVX_HOST_CACHE_NTTL},
    {GP_QRT_DHCP_ENV, GP_OVX_DHCP_ENV},
    {GP_QRT_HOST_NET_FILTER, GP_OVX_PREFERRED_IP_MASK},
    {GP_QRT_ENABLE_SUPPORT_IPV6, GP_OVX_ENABLE_SUPPORT_IPV6},
};

// The OVX_ settings filled from their QRT_ form when unset or empty, as
// (OVX_ row, QRT_ row).
constexpr RowPair kOvxFromQrt[] = {
    {GP_OVX_LOGDIR, GP_QRT_LOGDIR},
    {GP_OVX_LOG_MASK, GP_QRT_LOG_MASK},
    {GP_OVX_TMPDIR, GP_QRT_TMPDIR},
};

// The pairs in which the QRT_ side wins while the layer is disabled, as
// (OVX_ row, QRT_ row), ended by (-1, -1).
constexpr RowPair kQrtWins[] = {
    {GP_OVX_CLUSTER_ID, GP_QRT_CLUSTER_ID},
    {GP_OVX_DEBUG_VAQ, GP_QRT_DEBUG_VAQ},
    {GP_OVX_DHCP_ENV, GP_QRT_DHCP_ENV},
    {GP_OVX_DUALSTACK_PREFER_IPV6, GP_QRT_DUALSTACK_PREFER_IPV6},
    {GP_OVX_GETCONF_MAX, GP_QRT_GETCONF_MAX},
    {GP_OVX_GET_CONF, GP_QRT_GET_CONF},
    {GP_OVX_HOST_CACHE_DISABLE, GP_QRT_HOST_CACHE_DISABLE},
    {GP_OVX_HOST_CACHE_NTTL, GP_QRT_HOST_CACHE_NTTL},
    {GP_OVX_HOST_CACHE_PTTL, GP_QRT_HOST_CACHE_PTTL},
    {GP_OVX_VAQ_CONNTIMEOUT, GP_QRT_API_CONNTIMEOUT},
    {GP_OVX_VAQ_RECVTIMEOUT, GP_QRT_API_RECVTIMEOUT},
    {GP_OVX_MASTER_LIST, GP_QRT_MASTER_LIST},
    {GP_OVX_PREFERRED_IP_MASK, GP_QRT_HOST_NET_FILTER},
    {GP_OVX_RSH, GP_QRT_RSH},
    {GP_OVX_TIME_VAQ, GP_QRT_TIME_VAQ},
    {GP_OVX_VAQ_DEBUG, GP_QRT_VAQ_DEBUG},
    {GP_OVX_VAQ_PORT, GP_QRT_VAQ_PORT},
    {GP_OVX_STRIP_DOMAIN, GP_QRT_STRIP_DOMAIN},
    {GP_OVX_CONFDIR, GP_QRT_OVX_ENVDIR},
    {GP_OVX_LOG_MASK, GP_QRT_LOG_MASK},
    {GP_OVX_LOGDIR, GP_QRT_LOGDIR},
    {GP_OVX_SERVERDIR, GP_QRT_SERVERDIR},
    {GP_OVX_TMPDIR, GP_QRT_TMPDIR},
    {GP_OVX_QRT_CONFDIR, GP_QRT_CONFDIR},
    {GP_OVX_ENABLE_SUPPORT_IPV6, GP_QRT_ENABLE_SUPPORT_IPV6},
    {GP_OVX_LOGDIR_USE_WIN_REG, GP_QRT_LOGDIR_USE_WIN_REG},
    {GP_OVX_TMPDIR_USE_WIN_REG, GP_QRT_TMPDIR_USE_WIN_REG},
    {-1, -1},
};

// Returns a reference to the table's own pointer, so callers can replace the string in place. A
// pointer read through it is borrowed and dies when the row is next replaced. The row is not
// range-checked.
char *&Value(int row) { return genParams_[row].paramValue; }

// The result is dropped: a pair that could not be copied does not stop the pairs after it.
void Pair(const RowPair &p) { (void)replaceQrtByOvx(&Value(p.first), &Value(p.second)); }

// LayerFirst is the value of the pair that the layer's state puts first:
// |ovx| while the layer is enabled and it is set, else |qrt|; the reverse
// while it is disabled.
const char *LayerFirst(int ovxRow, int qrtRow) {
  const char *o = Value(ovxRow);
  const char *q = Value(qrtRow);
  // Only null counts as unset here. With the layer enabled, an OVX_ value of "" is still returned
  // and hides the QRT_ value, unlike the kOvxFromQrt rows, where an empty string is filled in.
  if (ovxEnabled == 1) return o != nullptr ? o : q;
  return q != nullptr ? q : o;
}

bool BeginsWithY(const char *text) { return text != nullptr && (text[0] == 'y' || text[0] == 'Y'); }

// Picks the directory handed to the name service. The OVX_ directory is used only if the layer is
// enabled and a hosts entry exists in it; otherwise the QRT_ directory is returned, which may be
// null. The result points into the parameter table and must not be freed.
const char *HostsDir(const char *caller) {
  const char *ovxDir = Value(GP_OVX_CONFDIR);
  if (ovxEnabled == 1 && ovxDir != nullptr && ovxDir[0] != '\0') {
    char path[4097];
    // A directory whose hosts path does not fit has no hosts file to load.
    if (ovx::PathOf(path, sizeof path, ovxDir, "hosts")) {
      struct stat st;
      if (stat(path, &st) == 0) return ovxDir;
    }
  }
  // The notice is limited to an enabled layer, because with the layer disabled QRT_CONFDIR is the
  // normal choice and not a fallback.
  if (ovxEnabled == 1)
    qr_syslog(LOG_NOTICE, "%s: could not find a hosts file in OVX_CONFDIR, using QRT_CONFDIR.", caller);
  return Value(GP_QRT_CONFDIR);
}

// Frees the old copy before taking over the duplicate that ns_getDupOfStripDomain_ hands out. Call
// it after the name service has been given its strip domain, or the copy will hold the earlier
// setting.
void ReplaceStripDomains() {
  std::free(stripDomains_);
  stripDomains_ = ns_getDupOfStripDomain_();
}

}  // namespace

namespace ovx {

namespace {

// Gathers the start arguments for the name service. The strings taken from the parameter table are
// borrowed, not copied, so the rows must not be replaced between this call and the nsInit call
// that uses them.
void FillNsInitArg(ns_initarg_t *arg, const char *caller, bool forWrapper) {
  *arg = ns_initarg_t{};
  arg->confDir = HostsDir(caller);
  // The wrapper path does not run the pairing first, so the two rows of a setting may still differ
  // and each value has to be chosen by the state of the layer.
  if (forWrapper) {
    arg->pttl = LayerFirst(GP_OVX_HOST_CACHE_PTTL, GP_QRT_HOST_CACHE_PTTL);
    arg->nttl = LayerFirst(GP_OVX_HOST_CACHE_NTTL, GP_QRT_HOST_CACHE_NTTL);
    arg->hostCacheDisable = LayerFirst(GP_OVX_HOST_CACHE_DISABLE, GP_QRT_HOST_CACHE_DISABLE);
    arg->dhcpEnv = LayerFirst(GP_OVX_DHCP_ENV, GP_QRT_DHCP_ENV);
    arg->stripDomain = LayerFirst(GP_OVX_STRIP_DOMAIN, GP_QRT_STRIP_DOMAIN);
    // Passed as null unless IPv6 support is on, so the preference has no effect on its own.
    arg->dualstackPreferIPv6 =
        ipv6Switch == 1 ? LayerFirst(GP_OVX_DUALSTACK_PREFER_IPV6, GP_QRT_DUALSTACK_PREFER_IPV6) : nullptr;
    arg->preferredIPMask = LayerFirst(GP_OVX_PREFERRED_IP_MASK, GP_QRT_HOST_NET_FILTER);
  } else {
    // After the pairing the OVX_ side holds whichever value won.
    arg->pttl = Value(GP_OVX_HOST_CACHE_PTTL);
    arg->nttl = Value(GP_OVX_HOST_CACHE_NTTL);
    arg->hostCacheDisable = Value(GP_OVX_HOST_CACHE_DISABLE);
    arg->dhcpEnv = Value(GP_OVX_DHCP_ENV);
    arg->stripDomain = Value(GP_OVX_STRIP_DOMAIN);
    arg->dualstackPreferIPv6 = ipv6Switch == 1 ? Value(GP_OVX_DUALSTACK_PREFER_IPV6) : nullptr;
    arg->preferredIPMask = Value(GP_OVX_PREFERRED_IP_MASK);
  }
  arg->syslogFunctionP = dnscache_syslog;
  arg->logclass = logclass;
  arg->simMode = 0;
  arg->sharedDir = Value(GP_QRB_SHAREDIR);
  arg->lookupRegHostsCache = Value(GP_QRT_REG_HOSTCACHE);
  arg->lookupRegHostsCache_float = Value(GP_QRT_REG_FLOAT_HOSTS);
  arg->nonShared = getConfFromVaq();
  arg->qrtTmpDir = getTempDir_();
  arg->qrtDnsCache = EqualNoCase(Value(GP_QRT_DNS_CACHE), "y") ? 1 : 0;
}

}  // namespace

// The second argument of replaceQrtByOvx wins, so swapping the arguments is all it takes to change
// sides. For example, with QRT_ "a" and OVX_ "b", both become "b" while the layer is enabled and
// "a" while it is disabled.
void SyncPair(int qrtRow, int ovxRow) {
  if (ovxEnabled == 1)
    (void)replaceQrtByOvx(&Value(qrtRow), &Value(ovxRow));
  else
    (void)replaceQrtByOvx(&Value(ovxRow), &Value(qrtRow));
}

// Does not test ns_init_called itself, so a caller that wants a single start must check it, as
// ns_init_wrapper does. Pass forWrapper as false only once the pairs have been made equal, because
// the OVX_ rows alone are read then.
void StartNameService(const char *caller, bool forWrapper) {
  if (isDNSCacheDisabled() == 1) {
    // With the cache disabled the name service is not initialised, but it still needs the strip
    // domain, which this call sets directly along with the copy in stripDomains_.
    set_ns_stripDomain_();
  } else {
    ns_initarg_t arg;
    FillNsInitArg(&arg, caller, forWrapper);
    configSeams.nsInit(&arg);
    ReplaceStripDomains();
  }
  // Set on both branches, so a disabled cache also counts as started and ns_init_wrapper will not
  // come back here.
  ns_init_called = 1;
}

}  // namespace ovx

extern "C" {

// Makes both strings equal but separately owned. A set ovxparam replaces qrtparam; if it is null,
// qrtparam is copied into it; if both are null, nothing changes and 0 is returned. Returns -1 for
// a null argument or a failed copy. Despite the parameter names, callers pass whichever side
// should win as the second argument.
int replaceQrtByOvx(char **qrtparam, char **ovxparam) {
  if (qrtparam == nullptr || ovxparam == nullptr) return -1;
  if (*ovxparam != nullptr) {
    // The copy is made before the old string is freed, so the call still works if both arguments
    // lead to the same string.
    char *copy = putstr_(*ovxparam);
    std::free(*qrtparam);
    *qrtparam = copy;
    return copy != nullptr ? 0 : -1;
  }
  if (*qrtparam != nullptr) {
    *ovxparam = putstr_(*qrtparam);
    return *ovxparam != nullptr ? 0 : -1;
  }
  return 0;
}

// Brings the tables into the form used while the layer is enabled. The startup users are merged,
// not replaced, so a second call on the same tables would append the QRT_ users again.
void convertToOvxParams(void) {
  char *&ovxUsers = sudoParams_[SP_OVX_STARTUP_USERS].paramValue;
  const char *qrtUsers = sudoParams_[SP_QRT_STARTUP_USERS].paramValue;
  if (qrtUsers != nullptr) {
    if (ovxUsers != nullptr) {
      // Room for both lists, the space between them and the final zero: "a b" and "c" need 3 + 1 +
      // 1 + 1 = 6 bytes for "a b c".
      const size_t n = std::strlen(ovxUsers) + 1 + std::strlen(qrtUsers) + 1;
      // A join that cannot be made keeps the OVX_ list alone.
      if (char *joined = static_cast<char *>(ovx::Malloc(n))) {
        std::snprintf(joined, n, "%s %s", ovxUsers, qrtUsers);
        std::free(ovxUsers);
        ovxUsers = joined;
      }
    } else {
      ovxUsers = putstr_(qrtUsers);
    }
  }
  for (const RowPair &p : kOvxWins) Pair(p);
  for (const RowPair &p : kOvxFromQrt) {
    // The test has to come before Pair: the QRT_ row is second in these entries and would
    // otherwise overwrite an OVX_ value that is already set.
    const char *v = Value(p.first);
    if (v == nullptr || v[0] == '\0') Pair(p);
  }
}

// The counterpart for a disabled layer. The loop stops at the (-1, -1) entry, which must stay
// last, since -1 is no valid row to index with. An OVX_ value still survives where its QRT_ form
// is null, and is then copied to the QRT_ row.
void convertAllToQrtParams(void) {
  for (const RowPair *p = kQrtWins; p->first != -1; ++p) Pair(*p);
}

// Returns the port in network byte order, or 0 if none is set or the text is invalid. The pair is
// synchronised on each call, but the number is parsed only until one is accepted, so a later
// change of the setting does not alter the result.
unsigned short getVaqPort(void) {
  ovx::SyncPair(GP_QRT_VAQ_PORT, GP_OVX_VAQ_PORT);
  const char *port = Value(GP_OVX_VAQ_PORT);
  if (vaqPortCache == 0 && port != nullptr) {
    // The bounds are exclusive, which accepts 1 to 65535, and 2147483647 is the value my_atoi
    // gives for a refused text. Zero is refused too, so it stays free to mean an empty cache.
    const int n = my_atoi(port, 65536, 0);
    if (n != 2147483647) vaqPortCache = htons(static_cast<unsigned short>(n));
  }
  return vaqPortCache;
}

void setGenParamsVaqPort(const char *port) { (void)setConfParam("OVX_VAQ_PORT", port); }

void resetGenParamsStrictCheck(const char *value) {
  if (value != nullptr) (void)setConfParam("QRT_STRICT_CHECKING", value);
}

// Anything that begins with y or Y turns support on: "Yes" gives 1, while "on", an empty string or
// an unset pair gives 0. The result is kept for FillNsInitArg and also passed on through
// controlSupport4IPv6.
void setEnableSupport4IPv6(void) {
  ipv6Switch = BeginsWithY(LayerFirst(GP_OVX_ENABLE_SUPPORT_IPV6, GP_QRT_ENABLE_SUPPORT_IPV6)) ? 1 : 0;
  controlSupport4IPv6(ipv6Switch);
}

int isEnableSupport4IPv6(void) { return ipv6Switch; }

// Decides once and caches the answer, so the settings must be loaded before the first call.
// OVX_SIMPLIFIED_WEM set to y overrides QRT_NON_PRIVILEGED_PORTS, even when that says n. Only an
// explicit n, without that override, gives 0.
int nonPrivilegedPorts(void) {
  static const char kFn[] = "nonPrivilegedPorts()";
  if (portPolicy != -1) return portPolicy;
  const char *setting = Value(GP_QRT_NON_PRIVILEGED_PORTS);
  if (ovx::EqualNoCase(Value(GP_OVX_SIMPLIFIED_WEM), "y")) {
    portPolicy = 1;
    if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG, "%s: QRT will use non-privileged ports to communicate", kFn);
  } else if (ovx::EqualNoCase(setting, "y")) {
    portPolicy = 1;
    if (logclass & LC_COMM) qr_syslog(LOG_DEBUG, "%s: QRT will use non-privileged ports to communicate", kFn);
  } else if (ovx::EqualNoCase(setting, "n")) {
    portPolicy = 0;
    if (logclass & LC_COMM) qr_syslog(LOG_DEBUG, "%s: QRT will use privileged ports to communicate", kFn);
  } else {
    // An unset value takes the default of 1 silently; the warning is for a value that is present
    // but is neither y nor n.
    if (setting != nullptr)
      qr_syslog(LOG_WARNING,
                _i18n_msg_get(qr_catd, QR_NL_SETN, 5701, "%s: QRT_NON_PRIVILEGED_PORTS has invalid value."), kFn);
    portPolicy = 1;
  }
  return portPolicy;
}

void setQradminUsed(void) { qradminCalled = 1; }
// Needs both the earlier setQradminUsed call and a real user id of root. The id is read anew on
// each call, so the answer can change if the process changes its user.
int overrideNonPriPortsSetting(void) { return qradminCalled != 0 && getuid() == 0 ? 1 : 0; }
void setEnforcePPort(void) { enforcePPortFlag = 1; }
int enforcePPort(void) { return enforcePPortFlag != 0 && getuid() == 0 ? 1 : 0; }

void set_ns_stripDomain_(void) {
  (void)ns_setStripDomain_(LayerFirst(GP_OVX_STRIP_DOMAIN, GP_QRT_STRIP_DOMAIN));
  ReplaceStripDomains();
}

void dnscache_syslog(int level, const char *message) {
  // The message is passed as an argument and not as the format, so a percent sign in it is logged
  // as it stands.
  if (message != nullptr) qr_syslog(level, "%s", message);
}

// Starts the name service for callers that have not been through the pairing, and does nothing
// once it has been started. The IPv6 switch is set first because the start arguments depend on it.
void ns_init_wrapper(void) {
  if (ns_init_called != 0) return;
  setEnableSupport4IPv6();
  ovx::StartNameService("ns_init_wrapper", true);
}

// Splits text at separator, except between single quotes, and drops empty pieces. The quotes stay
// in the pieces: "a 'b c'  d" split at spaces gives a, 'b c' and d, with *count 3. The caller owns
// the result and releases it with free_strArray. Null, with *count 0, is returned for empty text,
// an unmatched quote, no pieces or lack of memory.
char **splitString(const char *text, char separator, int *count) {
  static const char kFn[] = "splitString()";
  if (count != nullptr) *count = 0;
  if (text == nullptr || text[0] == '\0' || count == nullptr) {
    qr_syslog(LOG_DEBUG, "%s: invalid parameter", kFn);
    return nullptr;
  }
  const size_t len = std::strlen(text);
  // There can never be more pieces than characters, so len + 1 slots always suffice, and the
  // zeroed slot after the last piece leaves the array ended by a null pointer.
  char **pieces = static_cast<char **>(ovx::Calloc(len + 1, sizeof(char *)));
  if (pieces == nullptr) {
    qr_syslog(LOG_DEBUG, "%s: calloc() failed", kFn);
    return nullptr;
  }
  int n = 0;
  bool quoted = false;
  size_t start = 0;
  // Releases the n pieces stored so far and the array. A null fmt means that the reason has
  // already been logged.
  auto fail = [&](const char *fmt) {
    for (int i = 0; i < n; ++i) std::free(pieces[i]);
    std::free(pieces);
    if (fmt != nullptr) qr_syslog(LOG_DEBUG, fmt, kFn);
    return nullptr;
  };
  // Runs up to and including the final zero, which acts as a last separator and closes the piece
  // at the end of the text.
  for (size_t i = 0; i <= len; ++i) {
    const char c = text[i];
    if (c == '\'') quoted = !quoted;
    if (c != '\0' && (quoted || c != separator)) continue;
    if (c == '\0' && quoted) {
      qr_syslog(LOG_DEBUG, "Unmatched '");
      return fail(nullptr);
    }
    // Two separators in a row, or one at either end, leave i equal to start, and no piece is made.
    if (i > start) {
      char *piece = static_cast<char *>(ovx::Malloc(i - start + 1));
      if (piece == nullptr) return fail("%s: calloc() failed");
      std::memcpy(piece, text + start, i - start);
      piece[i - start] = '\0';
      pieces[n++] = piece;
    }
    start = i + 1;
  }
  if (n == 0) return fail("%s: there is no valid parameters");
  *count = n;
  return pieces;
}

// Releases an array made by splitString or get_broker_info, then clears the caller's pointer and
// count so that a repeated call does nothing. Pass the matching count: it alone tells how many
// strings are freed, and with a null size only the array itself is.
void free_strArray(char ***strs, int *size) {
  if (strs == nullptr || *strs == nullptr) return;
  const int n = size != nullptr ? *size : 0;
  for (int i = 0; i < n; ++i) std::free((*strs)[i]);
  std::free(*strs);
  *strs = nullptr;
  if (size != nullptr) *size = 0;
}

// Yields a host array, its length and a port. hoststr takes precedence, and with it ehost and
// eport are ignored and the port is 1883. Otherwise ehost becomes the single host, with eport or
// 1883. The outputs are written only on success; the caller then frees the array with
// free_strArray.
int get_broker_info(const char *hoststr, const char *ehost, const char *eport, char ***mqhosts, int *nmqhosts,
                    int *mqport) {
  static const char kFn[] = "get_broker_info";
  if (mqhosts == nullptr || nmqhosts == nullptr || mqport == nullptr) return -1;
  if (hoststr == nullptr && ehost == nullptr) return -1;
  if (hoststr != nullptr) {
    int n = 0;
    char **hosts = splitString(hoststr, ' ', &n);
    if (hosts == nullptr) {
      qr_syslog(LOG_ERR, "%s: The value of QRT_MQ_BROKER_HOSTS is invalid.", kFn);
      return -1;
    }
    *mqhosts = hosts;
    *nmqhosts = n;
    *mqport = 1883;
    return 0;
  }
  int port = 1883;
  if (eport != nullptr) {
    // Exclusive bounds again, so 1024 to 65535 pass and 1023 is refused. The check precedes the
    // allocations, leaving nothing to release when it fails.
    port = my_atoi(eport, 65536, 1023);
    if (port == 2147483647) {
      qr_syslog(LOG_ERR,
                "%s: Invalid port number <%s> specified for MQTT_BROKER_PORT. Fatal                         "
                "error. Change the MQTT_BROKER_PORT setting in the qrt.conf                         "
                "file. The port must be between 1024 and 65535",
                kFn, eport);
      return -1;
    }
  }
  char **hosts = static_cast<char **>(ovx::Calloc(1, sizeof(char *)));
  char *copy = hosts != nullptr ? putstr_(ehost) : nullptr;
  if (copy == nullptr) {
    std::free(hosts);
    return -1;
  }
  hosts[0] = copy;
  *mqhosts = hosts;
  *nmqhosts = 1;
  *mqport = port;
  return 0;
}

// Turns a list of words into a bit mask, ignoring case and skipping unknown words. Bits 0x8000 and
// 0x8 are on by default, which is why null text or a failed copy gives 0x8008. For example,
// "SHORT_PIDLIST NO_HOST_RUSAGE" gives 0x1 | 0x8 = 0x9.
int getQRTHPCExtensions_(const char *text) {
  struct Word {
    const char *name;
    int bit;
  };
  static const Word kWords[] = {
      {"SHORT_PIDLIST", 0x1},          {"SHORT_EVENTFILE", 0x2},
      {"TV_SGIKIV", 0x4},              {"CUMULATIVE_RUSAGE", 0x8},
      {"DISP_RES_USAGE_LIMITS", 0x10}, {"RESERVE_BY_STARTTIME", 0x20},
      {"ZRUN_WITH_TOPOLOGY", 0x40},    {"QRB_WXE_AUTHENTICATION", 0x80},
      {"QRB_WXE_ALLOCATION", 0x100},   {"TASK_SWAPLIMIT", 0x200},
      {"TASK_MEMLIMIT", 0x400},        {"SCH_SERIAL_JOB_SAME", 0x800},
      {"QRB_HCLOSE_BY_DRQ", 0x1000},   {"KIV_REQUEUE_SELECT_TIMEOUT", 0x2000},
      {"KIV_DRQ_PING_ENH", 0x4000},
  };
  if (text == nullptr) return 0x8008;
  char *copy = putstr_(text);
  if (copy == nullptr) return 0x8008;
  int bits = 0;
  bool noHostRusage = false;
  bool noCumulative = false;
  // getNextWord_ moves the cursor along, so copy keeps the start of the block for the free below.
  char *cursor = copy;
  while (const char *word = getNextWord_(&cursor)) {
    for (const Word &w : kWords) {
      if (strcasecmp(word, w.name) == 0) bits |= w.bit;
    }
    noHostRusage = noHostRusage || strcasecmp(word, "NO_HOST_RUSAGE") == 0;
    noCumulative = noCumulative || strcasecmp(word, "NO_CUMULATIVE_RUSAGE") == 0;
  }
  std::free(copy);
  if (!noHostRusage) bits |= 0x8000;
  // The NO_ word only withholds the default; it does not clear a bit that CUMULATIVE_RUSAGE set in
  // the same list.
  if (!noCumulative) bits |= 0x8;
  return bits;
}

char *getVUQConfDir(void) { return Value(GP_QRT_FQ_CONFDIR); }
char *getVUQ_obkTopDir(void) { return Value(GP_QRT_VROKE_INSTALL_DIR); }
// One of the two directories is enough. Only null counts as unset, so an empty string also enables
// it.
int isVUQEnabled(void) { return getVUQConfDir() != nullptr || getVUQ_obkTopDir() != nullptr ? 1 : 0; }

// Zero is accepted as a timeout. An unset, non-integer or negative value gives 5, so "0" returns 0
// and "-3" returns 5.
int get_VUQ_timeout(void) {
  const char *t = Value(GP_QRT_FQ_TIMEOUT);
  if (t != nullptr && isint_(t)) {
    const int n = std::atoi(t);
    if (n >= 0) return n;
  }
  return 5;
}

int getGpuAutoConfigInLib(void) { return gpuAutoconfigInLib; }
void setGpuAutoConfigInLib(int value) { gpuAutoconfigInLib = value; }
int getQrbGpuNewSyntax(void) { return gpuNewSyntax; }
void setQrbGpuNewSyntax(int value) { gpuNewSyntax = value; }

// An unset range is acceptable and returns 1. Otherwise both ends must be filled in by the parser,
// the low end must be above 1023 and the high end not below it: 2000 with 3000 passes, as does
// 2000 with 2000, but 1023 with 3000 does not.
int checkQRTUDPPortRangeParam(const char *range) {
  if (range == nullptr) return 1;
  // Starting from 0 makes a range that the parser leaves unfilled fail the test below.
  unsigned short low = 0;
  unsigned short high = 0;
  parseZewsPortRange(range, &low, &high);
  return low > 1023 && high != 0 && high >= low ? 1 : 0;
}

// Logs one warning for each rejected filter, preceded by note if there is one, and nothing at all
// when there are none.
void logBadQrtHostNetFIlters(const char *caller, const char *note) {
  if (caller == nullptr) caller = "logBadQrtHostNetFIlters";
  if (qrtHostNetFilter.badFiltersCnt <= 0) return;
  if (note != nullptr) qr_syslog(LOG_WARNING, "%s: %s", caller, note);
  const char *fmt = _i18n_msg_get(qr_catd, QR_NL_SETN, 5700,
                                  "%s: a component of QRT_HOST_NET_FILTER has an incorrect format, <%s>");
  for (int i = 0; i < qrtHostNetFilter.badFiltersCnt; ++i) {
    // Either the array or a single entry may be null; "NULL" is logged in its place, since a null
    // pointer must not reach %s.
    const char *f = qrtHostNetFilter.badFilters != nullptr ? qrtHostNetFilter.badFilters[i] : nullptr;
    qr_syslog(LOG_WARNING, fmt, caller, f != nullptr ? f : "NULL");
  }
}

}  // extern "C"
