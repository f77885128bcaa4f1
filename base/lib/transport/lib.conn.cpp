// The connection table and the reverse map from sockets to hosts.
#include "lib.conn.h"

#include <cstdlib>
#include <cstring>

#include "hTab.h"
#include "hostname.h"
#include "nscache.h"
#include "internal.h"
#include "ovx_alloc.h"
#include "lib.err.h"
#include "lib.syslog.h"

extern "C" {
// conn_table: host name -> {first socket, second socket, sequence number}.
hTab conn_table;
}

namespace {

// Official names fit in this buffer.
constexpr int kOfficialNameSize = 1025;

enum Slot { kSock1 = 0, kSock2 = 1, kSeqNo = 2, kSlots = 3 };

// The hostname is a borrowed pointer, never freed here. connected_ passes the table entry's own
// key, so such a node must be unlinked before its entry is deleted.
struct _hostSock {
  int socket;
  char *hostname;
  _hostSock *next;
};

_hostSock *g_hostSocks = nullptr;

connectEnt g_connections[CONN_LIST_MAX];
// The extra element leaves room for the closing null when the list is full.
char *g_connectionNames[CONN_LIST_MAX + 1];

hEnt *Lookup(const char *hostName) {
  char official[kOfficialNameSize];
  if (hostName == nullptr || ns_getHostNameByName_(hostName, official, sizeof official) == nullptr) {
    return nullptr;
  }
  return h_getEnt_(&conn_table, official);
}

int *Data(hEnt *e) { return e != nullptr ? static_cast<int *>(e->hData) : nullptr; }

// Unlink removes the nodes that |pred| picks, at most one when |first|.
template <typename Pred>
int Unlink(Pred pred, bool first) {
  int removed = 0;
  // p points at the link that leads to the current node, so removing the head needs no special
  // case. After a removal p stays put, because its link already leads to the next node.
  for (_hostSock **p = &g_hostSocks; *p != nullptr;) {
    if (pred(**p)) {
      _hostSock *gone = *p;
      *p = gone->next;
      std::free(gone);
      ++removed;
      if (first) break;
    } else {
      p = &(*p)->next;
    }
  }
  return removed;
}

}  // namespace

namespace ovx {

// Unset slots hold -1, so an fd of -1 would match them; qr_fdbusy turns negative numbers away
// before it calls this.
bool ConnTableHasSocket(int fd) {
  if (!h_tabReady_(&conn_table)) return false;
  sTab iter;
  for (hEnt *e = h_firstEnt_(&conn_table, &iter); e != nullptr; e = h_nextEnt_(&iter)) {
    const int *v = Data(e);
    if (v != nullptr && (v[kSock1] == fd || v[kSock2] == fd)) return true;
  }
  return false;
}

}  // namespace ovx

extern "C" {

void initconntbl_(void) { h_initTab_(&conn_table, 0); }

void inithostsock_(void) { g_hostSocks = nullptr; }

int connected_(char *hostName, int sock1, int sock2, int seqno) {
  if (hostName == nullptr) {
    qrerrno = 3;
    return -1;
  }
  if (!h_tabReady_(&conn_table)) initconntbl_();
  int is_new = 0;
  hEnt *e = h_addEnt_(&conn_table, hostName, &is_new);
  if (e == nullptr) {
    qrerrno = 23;
    return -1;
  }
  if (is_new) {
    auto *v = static_cast<int *>(ovx::Malloc(kSlots * sizeof(int)));
    if (v == nullptr) {
      h_delEnt_(&conn_table, e);
      qrerrno = 23;
      return -1;
    }
    v[kSock1] = v[kSock2] = v[kSeqNo] = -1;
    e->hData = v;
  }
  int *v = Data(e);
  if (sock1 >= 0) {
    // The node keeps the pointer it is given, so it gets the entry's key, which outlives the
    // caller's buffer and lets getConnectionNum_ find the node by address. Indexing comes before
    // the slot is written: on failure an existing entry keeps its old values and a new one is
    // dropped.
    if (hostIndex_(e->keyname, sock1) < 0) {
      if (is_new) h_delEnt_(&conn_table, e);
      return -1;
    }
    v[kSock1] = sock1;
  }
  // The second socket gets no reverse node, so gethostbysock_ does not find a host through it on
  // the strength of this call.
  if (sock2 >= 0) v[kSock2] = sock2;
  if (seqno >= 0) v[kSeqNo] = seqno;
  return 0;
}

int hostIndex_(char *hostName, int sock) {
  auto *node = static_cast<_hostSock *>(ovx::Malloc(sizeof(_hostSock)));
  if (node == nullptr) {
    // Running out here loses one reverse entry; the caller decides, rather
    // than the library ending the process.
    qr_syslog(LOG_ERR, "hostIndex_ : malloc HostSock failed");
    qrerrno = 23;
    return -1;
  }
  node->socket = sock;
  node->hostname = hostName;
  node->next = g_hostSocks;
  g_hostSocks = node;
  return 0;
}

int delhostbysock_(int sock) {
  // New nodes go in at the head, so this removes the latest node for the socket; an older one for
  // the same number then becomes visible again.
  return Unlink([sock](const _hostSock &n) { return n.socket == sock; }, true) > 0 ? 0 : -1;
}

int gethostbysock_(int sock, char *hostName, int size) {
  if (hostName == nullptr || size < 1) return -1;
  const size_t room = static_cast<size_t>(size);
  for (const _hostSock *n = g_hostSocks; n != nullptr; n = n->next) {
    if (n->socket != sock || n->hostname == nullptr) continue;
    const size_t len = std::strlen(n->hostname);
    // The terminator needs a byte too: with size 5, a four-letter name fits and a five-letter one
    // is refused.
    if (len >= room) {
      // A cut host name would name another host.
      hostName[0] = '\0';
      return -1;
    }
    std::memcpy(hostName, n->hostname, len + 1);
    return 0;
  }
  // strncpy adds no terminator when it cuts, hence the explicit one below. Size 5 yields "QRT_"
  // and size 1 an empty string.
  std::strncpy(hostName, "QRT_HOST_NULL", room - 1);
  hostName[room - 1] = '\0';
  return -1;
}

int *_gethostdata_(char *hostName) { return Data(Lookup(hostName)); }

int _isconnected_(char *hostName, int *sock) {
  const int *v = _gethostdata_(hostName);
  if (v == nullptr || sock == nullptr) return 0;
  sock[0] = v[kSock1];
  sock[1] = v[kSock2];
  return 1;
}

// A result of -1 can mean either no entry or an entry whose number was never set.
int _getcurseqno_(char *hostName) {
  const int *v = _gethostdata_(hostName);
  return v != nullptr ? v[kSeqNo] : -1;
}

void _setcurseqno_(char *hostName, int seqno) {
  int *v = _gethostdata_(hostName);
  // Unlike connected_, this stores negative numbers as well.
  if (v != nullptr) v[kSeqNo] = seqno;
}

int qr_isconnected(char *hostName) { return Lookup(hostName) != nullptr ? 1 : 0; }

int getConnectionNum_(char *hostName) {
  hEnt *e = Lookup(hostName);
  if (e == nullptr) return -1;
  const int *v = Data(e);
  const int sock = v != nullptr ? v[kSock1] : -1;
  const char *key = e->keyname;
  // Nodes are matched by key address, not by text, and must go while the entry still owns the key.
  // If the host was recorded with socket 5 and later 7, both nodes go and 7 is returned.
  Unlink([key](const _hostSock &n) { return n.hostname == key; }, false);
  h_delEnt_(&conn_table, e);
  return sock;
}

int _findmyconnections_(struct connectEnt **connPtr) {
  if (!h_tabReady_(&conn_table)) return 0;
  int n = 0;
  sTab iter;
  for (hEnt *e = h_firstEnt_(&conn_table, &iter); e != nullptr && n < CONN_LIST_MAX; e = h_nextEnt_(&iter)) {
    const int *v = Data(e);
    // The names are the table's own keys, so removing an entry invalidates its pointer in the
    // list.
    g_connections[n].hostname = e->keyname;
    g_connections[n].csock[0] = v != nullptr ? v[kSock1] : -1;
    g_connections[n].csock[1] = v != nullptr ? v[kSock2] : -1;
    ++n;
  }
  if (n > 0 && connPtr != nullptr) *connPtr = g_connections;
  return n;
}

char **qr_findmyconnections(void) {
  int n = 0;
  if (h_tabReady_(&conn_table)) {
    sTab iter;
    for (hEnt *e = h_firstEnt_(&conn_table, &iter); e != nullptr && n < CONN_LIST_MAX; e = h_nextEnt_(&iter)) {
      g_connectionNames[n++] = e->keyname;
    }
  }
  // n is at most 256 here, which is the index of the extra last element; an empty or unready table
  // gives a list holding just the null.
  g_connectionNames[n] = nullptr;
  return g_connectionNames;
}

}  // extern "C"
