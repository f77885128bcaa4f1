// chan_util.h: what the channel tests share: the channel table made fresh
// for a case, stream pairs whose far end plays the peer, the message
// vectors the Python generator wrote from the wire description, and a
// scripted Python peer over TCP.
#ifndef OVX_TEST_CHAN_UTIL_H
#define OVX_TEST_CHAN_UTIL_H

#include <netinet/in.h>
#include <sys/types.h>

#include <string>

#include "lib.channel.h"
#include "vectors.h"

namespace chantest {

// Msg is the message |name| of tests/fixtures/transport/messages.txt.
std::string Msg(const std::string& name);

// Table makes the channel table afresh for a case and releases it, with
// every channel still open, at the end.
class Table {
 public:
  Table();
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
};

// Pair is a connected stream: |ours| is for a channel (Take hands it over),
// |peer| is the far end, closed with the pair.
class Pair {
 public:
  static Pair Unix();
  static Pair Tcp();  // over 127.0.0.1, Nagle's delay off at the peer
  Pair(Pair&& other) noexcept;
  ~Pair();
  Pair& operator=(Pair&&) = delete;

  int Take();
  int peer() const { return peer_; }
  void Send(const std::string& bytes) const;
  // Recv reads exactly |n| bytes from the peer's end, failing the test when
  // they do not come within a generous bound.
  std::string Recv(size_t n) const;
  void ClosePeer();

 private:
  Pair(int ours, int peer) : ours_(ours), peer_(peer) {}
  int ours_;
  int peer_;
};

// Adopt makes |fd| a non-blocking buffered channel.
int Adopt(int fd);

// Taken takes the first complete message off a channel's receive queue and
// returns its bytes, or "<none>".
std::string Taken(int chfd);

// Bound is a socket of |type| bound to a port of 127.0.0.1 the system
// chooses, its address in *addr; Listener is a bound stream socket
// listening with |backlog|.
int Bound(int type, struct sockaddr_in* addr);
int Listener(int backlog, struct sockaddr_in* addr);

// Port is the local port of socket |s|, -1 when it cannot be read.
int Port(int s);

// Last is the newest node of a channel's receive queue (null when empty).
Buffer* Last(int chfd);

// PyPeer is tests/fixtures/transport/peer.py connected to a socket of this
// process, which Take hands over.
class PyPeer {
 public:
  PyPeer();
  ~PyPeer();
  PyPeer(const PyPeer&) = delete;
  PyPeer& operator=(const PyPeer&) = delete;

  int Take();
  // Do sends one command line and returns the peer's answer.
  std::string Do(const std::string& command);

 private:
  pid_t pid_ = -1;
  int ours_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace chantest

#endif
