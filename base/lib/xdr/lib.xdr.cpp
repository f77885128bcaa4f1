// XDR conventions: element framing, strings with side tables, 64-bit words,
// times, counted blocks, and the process's client XDR version.
#include "lib.xdr.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "ovx_alloc.h"
#include "lib.misc.h"
#include "lib.ovxhdr.h"
#include "lib.syslog.h"

// Converts basic record values to and from XDR on a caller's stream, where the stream's mode
// selects encoding, decoding or freeing within the same function. Decoders peek at a length word
// and measure the room left before they allocate or copy, then let the libtirpc routine read the
// same bytes again. Strings too long for their field are collected in a side table while the field
// is written, and the table must be coded straight after it, because the reader expects it there.
// Heap results pass to the caller, while side tables are released by the codec that built them.
// The client version is one plain process-wide variable, and the codecs here take their version
// from the header argument instead.
int clientXdrVersion = -1;

namespace ovx {

namespace {

// Strings of xdr_array_string are read into a staging buffer of this size.
constexpr uint32_t kStagingSize = 512;

// The thresholds of the two side-table string codecs.
constexpr size_t kStringLen2Threshold = 256;
constexpr uint32_t kStringLen3Max = 512;

// Protocol versions from which the side tables travel.
constexpr int kStringLen2TableVersion = 17;
constexpr int kStringLen3TableVersion = 34;

// Each side-table entry takes at least its id and an empty string's length.
constexpr uint64_t kMinEntryBytes = 8;

// The staging buffer needs room for the terminator as well.
constexpr int kArrayStringMaxLimit = static_cast<int>(kStagingSize) - 1;

// Passing the caller's own memory through p keeps xdr_bytes from allocating when it decodes. The
// decoded length stays in the local n, so callers do not learn that a block was shorter than max.
bool CountedBytes(XDR* xdrs, char* buf, u_int len, u_int max) {
  char* p = buf;
  u_int n = len;
  if (xdrs->x_op == XDR_DECODE) {
    // The block lands in the caller's memory: its announced size must fit.
    uint32_t got = 0;
    if (!XdrCheckCounted(xdrs, max, &got)) return false;
  }
  return xdr_bytes(xdrs, &p, &n, max) != 0;
}

}  // namespace

// Probes by moving the position ahead and back, relying on the stream to refuse a position past
// its end. The subtraction comes first because pos + n could wrap in 32 bits and land on a valid
// earlier position.
bool XdrHasRoom(XDR* xdrs, uint64_t n) {
  const u_int pos = xdr_getpos(xdrs);
  if (n > UINT_MAX - static_cast<uint64_t>(pos)) return false;
  if (!xdr_setpos(xdrs, pos + static_cast<u_int>(n))) return false;
  xdr_setpos(xdrs, pos);
  return true;
}

// The position goes back to the word just read, so the codec that runs next still finds its length
// word in place.
bool XdrPeekWord(XDR* xdrs, uint32_t* word) {
  const u_int pos = xdr_getpos(xdrs);
  u_int w = 0;
  if (!xdr_u_int(xdrs, &w)) return false;
  xdr_setpos(xdrs, pos);
  *word = w;
  return true;
}

// Succeeds only if the length word, the bytes and their padding are all present, and leaves the
// stream in front of the length word. With n = 5 the room needed is 4 + 8 = 12 bytes.
bool XdrCheckCounted(XDR* xdrs, uint32_t max, uint32_t* len) {
  uint32_t n = 0;
  if (!XdrPeekWord(xdrs, &n) || n > max) return false;
  if (!XdrHasRoom(xdrs, 4 + XdrPadded(n))) return false;
  *len = n;
  return true;
}

bool XdrLong32(XDR* xdrs, long* lp) {
  // The range test must precede xdr_long, which stores only the low 32 bits: 4294967297 would
  // otherwise go out as 1.
  if (xdrs->x_op == XDR_ENCODE && (*lp > INT32_MAX || *lp < INT32_MIN)) return false;
  // A received word 0xFFFFFFFF can arrive here as 4294967295; the narrowing below turns it back
  // into -1.
  if (!xdr_long(xdrs, lp)) return false;
  // libtirpc hands the word back zero-extended; on this wire it is signed.
  if (xdrs->x_op == XDR_DECODE) *lp = static_cast<int32_t>(static_cast<uint32_t>(*lp));
  return true;
}

bool XdrHeapString(XDR* xdrs, char** out, uint32_t max) {
  if (xdrs->x_op != XDR_DECODE) return xdr_string(xdrs, out, max) != 0;
  uint32_t len = 0;
  if (!XdrCheckCounted(xdrs, max, &len)) return false;
  // The size is widened before 1 is added, so the largest 32-bit length cannot wrap to a zero-byte
  // block.
  char* s = static_cast<char*>(Malloc(static_cast<size_t>(len) + 1));
  if (s == nullptr) return false;
  // xdr_string fills a block it is given and allocates only for a null pointer. Working through p
  // leaves *out untouched until the whole string has been read.
  char* p = s;
  if (!xdr_string(xdrs, &p, max)) {
    std::free(s);
    return false;
  }
  *out = s;
  return true;
}

// The length travels as a word of its own and again inside the counted block. Five bytes take 4 +
// 4 + 8 = 16 bytes on the wire; a zero length takes 4, or 8 when emptyBlock asks for the block's
// own length word too.
bool XdrCountedData(XDR* xdrs, lenDataView ld, bool emptyBlock) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      std::free(*ld.data);
      *ld.data = nullptr;
      return true;
    case XDR_ENCODE: {
      if (*ld.len < 0 || (*ld.len > 0 && *ld.data == nullptr)) return false;
      int len = *ld.len;
      if (!xdr_int(xdrs, &len)) return false;
      if (len == 0 && !emptyBlock) return true;
      char* p = *ld.data;
      u_int n = static_cast<u_int>(len);
      return xdr_bytes(xdrs, &p, &n, n) != 0;
    }
    case XDR_DECODE: {
      int len = 0;
      if (!xdr_int(xdrs, &len) || len < 0) return false;
      if (len == 0 && !emptyBlock) {
        *ld.len = 0;
        *ld.data = nullptr;
        return true;
      }
      // The first length serves as the maximum, which refuses a larger second length, and the
      // comparison refuses a smaller one. Both run before the allocation.
      uint32_t announced = 0;
      if (!XdrCheckCounted(xdrs, static_cast<uint32_t>(len), &announced) ||
          announced != static_cast<uint32_t>(len)) {
        return false;
      }
      char* data = nullptr;
      if (len > 0) {
        data = static_cast<char*>(Malloc(static_cast<size_t>(len)));
        if (data == nullptr) return false;
      }
      // A zero-length block reads its length word and allocates nothing.
      char* p = data;
      u_int n = 0;
      if (!xdr_bytes(xdrs, &p, &n, static_cast<u_int>(len))) {
        std::free(data);
        return false;
      }
      *ld.len = len;
      *ld.data = data;
      return true;
    }
  }
  return false;
}

// buf needs max + 1 bytes for the terminator. Free mode returns early because xdr_string would
// release the buffer, which belongs to the caller and may not be on the heap.
bool XdrFixedString(XDR* xdrs, char* buf, uint32_t max) {
  if (xdrs->x_op == XDR_FREE) return true;
  if (buf == nullptr) return false;
  // If the length is refused, the caller finds an empty string instead of the buffer's earlier
  // text.
  if (xdrs->x_op == XDR_DECODE) buf[0] = '\0';
  char* p = buf;
  return xdr_string(xdrs, &p, max) != 0;
}

}  // namespace ovx

namespace {

using ovx::XdrFixedString;
using ovx::XdrHeapString;

bool_t EncodeEmpty(XDR* xdrs) {
  char empty[] = "";
  char* p = empty;
  return xdr_string(xdrs, &p, 0);
}

// LongerString sends a string below |limit| characters as itself and a
// longer one as the empty string with its text in the side table.
bool_t LongerString(XDR* xdrs, char* s, id_VarStringSet* set, int id, u_int limit) {
  if (xdrs->x_op != XDR_ENCODE || s == nullptr) return FALSE;
  // The limit itself is excluded: with 256, a string of 255 characters stays in its field and one
  // of 256 goes to the table.
  if (std::strlen(s) < limit) return xdr_string(xdrs, &s, limit);
  // The empty string keeps the field's place in the record. The text reaches the peer only when
  // the caller encodes the set afterwards.
  if (!EncodeEmpty(xdrs)) return FALSE;
  return add_VarStringSet(set, id, s) != 0;
}

// TableFollows says whether a side table travels after a field for the
// header's version (a null header carries none).
bool TableFollows(const QRTHeader* hdr, int from) { return hdr != nullptr && hdr->version >= from; }

}  // namespace

extern "C" {

// The encoder leaves a gap of 4 bytes, runs the element codec, then returns to fill the gap with
// the measured size. An element of 12 bytes starting at position 100 gets the offset 16, and the
// next one starts at 116.
bool_t xdr_arrayElement(XDR* xdrs, void* data, QRTHeader* hdr, xdrproc_t xdr_func, void* cp) {
  if (xdrs == nullptr || xdr_func == nullptr) return FALSE;
  const u_int start = xdr_getpos(xdrs);
  u_int offset = 0;
  if (xdrs->x_op == XDR_ENCODE) {
    if (!xdr_setpos(xdrs, start + 4)) return FALSE;
  } else if (xdrs->x_op == XDR_DECODE) {
    if (!xdr_u_int(xdrs, &offset)) return FALSE;
    // The element must at least cover its own offset word and must lie in
    // the stream; anything else would move the reader backwards or off the
    // end.
    if (offset < 4 || !ovx::XdrHasRoom(xdrs, static_cast<uint64_t>(offset) - 4)) return FALSE;
  }
  // xdr_func is variadic, so the number of arguments must match what the element codec reads; cp
  // is passed only when there is one.
  const bool ok = cp != nullptr ? xdr_func(xdrs, data, hdr, cp) : xdr_func(xdrs, data, hdr);
  if (!ok) return FALSE;
  if (xdrs->x_op == XDR_ENCODE) {
    const u_int end = xdr_getpos(xdrs);
    offset = end - start;
    if (!xdr_setpos(xdrs, start) || !xdr_u_int(xdrs, &offset)) return FALSE;
  } else if (xdrs->x_op == XDR_DECODE && xdr_getpos(xdrs) > start + offset) {
    // The element codec read past the end its writer declared.
    return FALSE;
  }
  // Free mode has no framing and may run on an empty stream, so the position is left alone.
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // After encoding, this moves from the patched offset word back to the element's end; after
  // decoding, it passes over fields the element codec did not read.
  return xdr_setpos(xdrs, start + offset);
}

// The zero-length stream suffices because a codec in free mode only follows the record's pointers.
// The codec's result is dropped, so a failed release goes unreported.
void xdr_qrtfree(xdrproc_t xdr_func, void* data, QRTHeader* hdr) {
  if (xdr_func == nullptr) return;
  XDR xdrs;
  xdrmem_create(&xdrs, nullptr, 0, XDR_FREE);
  xdr_func(&xdrs, data, hdr);
  xdr_destroy(&xdrs);
}

bool_t xdr_var_string(XDR* xdrs, char** sp) {
  if (xdrs == nullptr || sp == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      return *sp != nullptr && xdr_string(xdrs, sp, UINT_MAX);
    case XDR_DECODE:
      return XdrHeapString(xdrs, sp, UINT_MAX);
    case XDR_FREE:
      std::free(*sp);
      *sp = nullptr;
      return TRUE;
  }
  return FALSE;
}

bool_t xdr_var_string4CallVaq(XDR* xdrs, char** sp, QRTHeader*) { return xdr_var_string(xdrs, sp); }

bool_t xdr_var_errMsg(XDR* xdrs, char** sp) {
  if (xdrs == nullptr || sp == nullptr) return FALSE;
  // Only encoding treats null specially. The receiver decodes an allocated empty string and cannot
  // tell a null message from an empty one.
  if (xdrs->x_op == XDR_ENCODE && *sp == nullptr) return EncodeEmpty(xdrs);
  return xdr_var_string(xdrs, sp);
}

bool_t xdr_array_string(XDR* xdrs, char** array, int maxlen, int count) {
  if (xdrs == nullptr || count < 0 || (count > 0 && array == nullptr)) return FALSE;
  // The limit of 511 leaves room for the terminator in the 512-byte staging buffer.
  if (maxlen < 0 || maxlen > ovx::kArrayStringMaxLimit) return FALSE;
  for (int i = 0; i < count; ++i) {
    switch (xdrs->x_op) {
      case XDR_FREE:
        std::free(array[i]);
        array[i] = nullptr;
        break;
      case XDR_ENCODE:
        if (array[i] == nullptr || !xdr_string(xdrs, &array[i], static_cast<u_int>(maxlen))) {
          return FALSE;
        }
        break;
      case XDR_DECODE: {
        char staging[ovx::kStagingSize];
        char* copy = XdrFixedString(xdrs, staging, static_cast<uint32_t>(maxlen)) ? putstr_(staging)
                                                                                  : nullptr;
        if (copy == nullptr) {
          // Entries before i hold copies made by this call and are undone; entry i and those after
          // it keep what the caller had there.
          for (int j = 0; j < i; ++j) {
            std::free(array[j]);
            array[j] = nullptr;
          }
          return FALSE;
        }
        array[i] = copy;
        break;
      }
    }
  }
  return TRUE;
}

int getXdrStrlen(const char* s) {
  if (s == nullptr) return 4;
  // Equals the 4-byte length word plus the text padded to a multiple of 4: 5 characters give 12, 4
  // give 8 and 0 give 4.
  return static_cast<int>((std::strlen(s) + 7) & ~static_cast<size_t>(3));
}

bool_t xdr_lenData(XDR* xdrs, lenData* ld) {
  if (xdrs == nullptr || ld == nullptr) return FALSE;
  return ovx::XdrCountedData(xdrs, {&ld->len, &ld->data}, false);
}

bool_t xdr_passwd(XDR* xdrs, char* passwd, int* size) {
  if (xdrs == nullptr || passwd == nullptr || size == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  constexpr u_int kMax = 65;
  char* p = passwd;
  // *size is input only when encoding; a decoder ignores what it held and overwrites it on
  // success.
  u_int n = xdrs->x_op == XDR_ENCODE ? static_cast<u_int>(*size) : 0;
  if (xdrs->x_op == XDR_ENCODE && (*size < 0 || n > kMax)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    uint32_t got = 0;
    // The sender chooses the length, so passwd needs room for 65 bytes whatever the caller
    // expects. No terminator is added; *size alone marks the end.
    if (!ovx::XdrCheckCounted(xdrs, kMax, &got)) return FALSE;
  }
  if (!xdr_bytes(xdrs, &p, &n, kMax)) return FALSE;
  *size = static_cast<int>(n);
  return TRUE;
}

bool_t my_xdr_float(XDR* xdrs, float* fp) { return xdr_float(xdrs, fp); }

bool_t xdr_portno(XDR* xdrs, unsigned short* port) {
  if (xdrs == nullptr || port == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // A block shorter than two bytes is accepted, so zeroing first keeps stale bytes out of the part
  // that was not sent.
  if (xdrs->x_op == XDR_DECODE) *port = 0;
  return ovx::CountedBytes(xdrs, reinterpret_cast<char*>(port), sizeof *port, sizeof *port);
}

bool_t xdr_address(XDR* xdrs, unsigned int* addr) {
  if (xdrs == nullptr || addr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_DECODE) *addr = 0;
  return ovx::CountedBytes(xdrs, reinterpret_cast<char*>(addr), sizeof *addr, sizeof *addr);
}

bool_t xdr_QRTlong(XDR* xdrs, int64_t* lp) {
  if (xdrs == nullptr || lp == nullptr) return FALSE;
  const uint64_t v = static_cast<uint64_t>(*lp);
  // For 4294967298 the words are 1 and 2. On the way back both pass through uint32_t, since sign
  // extension of a low word such as 0xFFFFFFFE would overwrite the high half.
  int hi = static_cast<int>(static_cast<uint32_t>(v >> 32));
  int lo = static_cast<int>(static_cast<uint32_t>(v));
  if (!xdr_int(xdrs, &hi) || !xdr_int(xdrs, &lo)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    // High word signed, low word unsigned: put together bitwise.
    *lp = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) |
                               static_cast<uint32_t>(lo));
  }
  return TRUE;
}

bool_t xdr_ulonglong(XDR* xdrs, uint64_t* up) {
  if (xdrs == nullptr || up == nullptr) return FALSE;
  // The word order is the reverse of xdr_QRTlong, so the two cannot read each other's values:
  // 4294967296 goes out here as 0, then 1.
  u_int lo = static_cast<u_int>(*up);
  u_int hi = static_cast<u_int>(*up >> 32);
  if (!xdr_u_int(xdrs, &lo) || !xdr_u_int(xdrs, &hi)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) *up = (static_cast<uint64_t>(hi) << 32) | lo;
  return TRUE;
}

bool_t xdr_time_t(XDR* xdrs, time_t* tp) {
  if (xdrs == nullptr || tp == nullptr) return FALSE;
  // The clamp must come before XdrLong32, which refuses values above the 32-bit range. It also
  // changes the caller's record.
  if (xdrs->x_op == XDR_ENCODE && *tp > INT32_MAX) {
    qr_syslog(LOG_INFO, "%s: The time value is not valid. Changing to the maximum allowed value (%d).",
              "xdr_time_t", INT32_MAX);
    *tp = INT32_MAX;
  }
  long v = static_cast<long>(*tp);
  if (!ovx::XdrLong32(xdrs, &v)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) *tp = static_cast<time_t>(v);
  return TRUE;
}

bool_t xdr_stringLen(XDR* xdrs, stringLen* sl, QRTHeader*) {
  if (xdrs == nullptr || sl == nullptr || sl->len < 0) return FALSE;
  return XdrFixedString(xdrs, sl->name, static_cast<uint32_t>(sl->len));
}

bool_t xdr_stringLen2(XDR* xdrs, stringLen* sl, QRTHeader* hdr) {
  if (xdrs == nullptr || sl == nullptr || sl->len < 0 || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (sl->name == nullptr) return FALSE;
  id_VarStringSet set;
  // Zeroing gives a count of 0, so the release at the end is valid on paths that never touch the
  // table.
  std::memset(&set, 0, sizeof set);
  bool ok;
  if (xdrs->x_op == XDR_ENCODE && std::strlen(sl->name) >= ovx::kStringLen2Threshold) {
    ok = LongerString(xdrs, sl->name, &set, VARSTRING_ID_STRINGLEN2,
                      static_cast<u_int>(ovx::kStringLen2Threshold));
  } else {
    ok = XdrFixedString(xdrs, sl->name, static_cast<uint32_t>(sl->len));
  }
  // The table travels even when it has no entries, as a single zero count. Sender and receiver
  // must therefore judge by the same header version, or the following fields shift.
  if (ok && TableFollows(hdr, ovx::kStringLen2TableVersion)) {
    ok = xdr_id_VarStringSet(xdrs, &set);
    if (ok && xdrs->x_op == XDR_DECODE && set.setC > 0 &&
        set.idVarStringV[0].id == VARSTRING_ID_STRINGLEN2) {
      // A long name that the buffer cannot hold fails rather than arrive cut:
      // a cut host or user name names somebody else.
      const char* full = set.idVarStringV[0].varString;
      const size_t n = std::strlen(full);
      if (n > static_cast<size_t>(sl->len)) {
        ok = false;
      } else {
        // n is at most sl->len, and the buffer holds one more byte, so the terminator is copied as
        // well.
        std::memcpy(sl->name, full, n + 1);
      }
    }
  }
  freeId_VarStringSet(&set);
  return ok;
}

bool_t xdr_stringLen3(XDR* xdrs, stringLen* sl, QRTHeader* hdr) {
  if (xdrs == nullptr || sl == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    std::free(sl->name);
    sl->name = nullptr;
    return TRUE;
  }
  id_VarStringSet set;
  std::memset(&set, 0, sizeof set);
  bool ok;
  if (xdrs->x_op == XDR_ENCODE) {
    ok = sl->name == nullptr
             ? EncodeEmpty(xdrs)
             : xdr_longer_stringNew(xdrs, sl->name, &set, VARSTRING_ID_STRINGLEN3,
                                    static_cast<int>(ovx::kStringLen3Max));
  } else if (sl->name == nullptr) {
    // The new block belongs to the caller, who releases it through free mode.
    ok = XdrHeapString(xdrs, &sl->name, ovx::kStringLen3Max);
  } else {
    // A buffer the caller brought takes no more than it says it holds.
    const uint32_t max = sl->len >= 0 && static_cast<uint32_t>(sl->len) < ovx::kStringLen3Max
                             ? static_cast<uint32_t>(sl->len)
                             : ovx::kStringLen3Max;
    ok = XdrFixedString(xdrs, sl->name, max);
  }
  if (ok && TableFollows(hdr, ovx::kStringLen3TableVersion)) {
    ok = xdr_id_VarStringSet(xdrs, &set);
    if (ok && xdrs->x_op == XDR_DECODE) {
      // Each matching entry replaces the name before it, so the last one wins. The text changes
      // owner without a copy, and nulling the entry keeps freeId_VarStringSet from freeing it
      // again. The old name is freed here, which is why a buffer brought by the caller must come
      // from the heap.
      for (int i = 0; i < set.setC; ++i) {
        id_VarString& e = set.idVarStringV[i];
        if (e.id != VARSTRING_ID_STRINGLEN3) continue;
        std::free(sl->name);
        sl->name = e.varString;
        e.varString = nullptr;
      }
    }
  }
  freeId_VarStringSet(&set);
  return ok;
}

bool_t xdr_longer_string(XDR* xdrs, char* s, id_VarStringSet* set, int id) {
  return LongerString(xdrs, s, set, id, static_cast<u_int>(ovx::kStringLen2Threshold));
}

bool_t xdr_longer_stringNew(XDR* xdrs, char* s, id_VarStringSet* set, int id, int maxlen) {
  // Without this test -1 would convert to 4294967295 and no string would ever go to the table.
  if (maxlen < 0) return FALSE;
  return LongerString(xdrs, s, set, id, static_cast<u_int>(maxlen));
}

int add_VarStringSet(id_VarStringSet* set, int id, const char* s) {
  if (set == nullptr || set->setC < 0 || set->setC >= VARSTRING_SET_MAX) return 0;
  // The copy is made before the set changes, so a failed allocation leaves the table and its count
  // as they were.
  char* copy = putstr_(s);
  if (copy == nullptr) return 0;
  set->idVarStringV[set->setC].id = id;
  set->idVarStringV[set->setC].varString = copy;
  ++set->setC;
  return 1;
}

bool_t xdr_id_VarStringSet(XDR* xdrs, id_VarStringSet* set) {
  if (xdrs == nullptr || set == nullptr) return FALSE;
  int count = set->setC;
  if (xdrs->x_op == XDR_ENCODE && (count < 0 || count > VARSTRING_SET_MAX)) return FALSE;
  if (!xdr_int(xdrs, &count)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    // Checked before any entry is allocated: the table holds 40, and each
    // entry takes at least eight bytes of the stream.
    if (count < 0 || count > VARSTRING_SET_MAX ||
        !ovx::XdrHasRoom(xdrs, static_cast<uint64_t>(count) * ovx::kMinEntryBytes)) {
      return FALSE;
    }
    set->setC = count;
  }
  // In free mode xdr_int leaves count as the set holds it, so it is clamped here to stay within
  // the 40 entries.
  if (xdrs->x_op == XDR_FREE) count = count < 0 ? 0 : (count > VARSTRING_SET_MAX ? VARSTRING_SET_MAX : count);
  for (int i = 0; i < count; ++i) {
    id_VarString& e = set->idVarStringV[i];
    // xdr_var_string leaves its target untouched on failure, so the entry must not keep an old
    // pointer.
    if (xdrs->x_op == XDR_DECODE) e.varString = nullptr;
    if (!xdr_int(xdrs, &e.id) || !xdr_var_string(xdrs, &e.varString)) {
      if (xdrs->x_op == XDR_DECODE) {
        for (int j = 0; j < i; ++j) {
          std::free(set->idVarStringV[j].varString);
          set->idVarStringV[j].varString = nullptr;
        }
        // With the count at 0, a later freeId_VarStringSet finds nothing left to release.
        set->setC = 0;
      }
      return FALSE;
    }
  }
  return TRUE;
}

id_VarStringSet* freeId_VarStringSet(id_VarStringSet* set) {
  if (set == nullptr) return nullptr;
  // The count is clamped to 0..40 so that a damaged one cannot lead outside the array. Nulled
  // strings make a second call harmless.
  const int n = set->setC < 0 ? 0 : (set->setC > VARSTRING_SET_MAX ? VARSTRING_SET_MAX : set->setC);
  for (int i = 0; i < n; ++i) {
    std::free(set->idVarStringV[i].varString);
    set->idVarStringV[i].varString = nullptr;
  }
  return set;
}

int getClientXdrVersion(void) { return clientXdrVersion; }

// Returning the previous value lets a caller switch the version for one peer and restore it
// afterwards. There is no locking, so the setting is shared by all threads.
int setClientXdrVersion(int version) {
  const int previous = clientXdrVersion;
  clientXdrVersion = version;
  return previous;
}

}  // extern "C"
