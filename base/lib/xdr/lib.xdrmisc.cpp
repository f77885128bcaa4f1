// Shared record codecs: job resource usage in its generations, processes,
// system usage, file status, ticket texts, limits, parameter lists and the
// debug request.
#include "lib.xdrmisc.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.ovxhdr.h"
#include "lib.syslog.h"
#include "lib.xdr.h"
#include "ovx_alloc.h"

// These checks pin field positions and sizes, so an added, widened or reordered field stops the
// build rather than shifting the layout unnoticed. pidInfo's 16 bytes are four ints with no
// pointer, which is why its arrays can be released with a single free.
static_assert(sizeof(pidInfo) == 16);
static_assert(offsetof(jRusage, npids) == 32 && offsetof(jRusage, pidInfo) == 40 && offsetof(jRusage, pgid) == 56);
static_assert(offsetof(jRusage, power) == 72 && offsetof(jRusage, hwCounters) == 80 &&
              offsetof(jRusage, nHwCounters) == 120 && offsetof(jRusage, io) == 136 &&
              offsetof(jRusage, KVP) == 168 && sizeof(jRusage) == 184);
// All nineteen members are doubles. The member table in xdr_qrtRusage lists the same nineteen, so
// a new member must be added there as well as here.
static_assert(sizeof(qrtRusage) == 19 * sizeof(double));
static_assert(offsetof(KTEXT_ST, dat) == 4 && offsetof(KTEXT_ST, mbz) == 1256 && sizeof(KTEXT_ST) == 1264);
static_assert(sizeof(qrtLimit) == 16 && sizeof(param_entry) == 32 && sizeof(PKVP) == 24);
static_assert(offsetof(debugReq, hostName) == 16 && offsetof(debugReq, logFileName) == 24 &&
              offsetof(debugReq, logClassStr) == 1048 && sizeof(debugReq) == 1064);

namespace {

// Protocol versions that brought fields.
constexpr int kNThreadsVersion = 13;
constexpr int kLogClassVersion = 24;
constexpr int kPowerVersion = 28;
constexpr int kCountersVersion = 29;
constexpr int kExtensionVersion = 30;
// From this version a time travels as two words, which changes both the sign rule of the low word
// and whether a high word follows the arrays.
constexpr int kTimeHighVersion = 34;
constexpr int kQueSizeVersion = 34;

// Generations 2 and 3 carry the first four counters.
constexpr int kGenCounters = 4;

// The least bytes an element takes on the wire: its offset word and the
// fields every version has.
constexpr uint64_t kPidElementBytes = 4 + 16;
// A group is its offset word and one int, so a count of 1000 needs 8000 bytes left in the stream.
constexpr uint64_t kPgidElementBytes = 4 + 4;
// The offset word, the flags and the key's first word. The value and the default are not counted
// because the flags can leave them out.
constexpr uint64_t kParamElementBytes = 4 + 4 + 4;
constexpr uint64_t kCounterBytes = 8;

// One below the buffer size, which keeps a byte for the terminator of a string of the greatest
// length.
constexpr u_int kDebugHostMax = QRT_DEBUG_HOSTNAME_LEN - 1;
constexpr u_int kDebugLogFileMax = QRT_DEBUG_LOGFILE_LEN - 1;

// Encoders write a field when the peer they write for has it.
bool ClientHas(int version) { return clientXdrVersion == -1 || clientXdrVersion >= version; }
// Decoders read a field when the sender's header has it.
bool SenderHas(const QRTHeader* hdr, int version) { return hdr != nullptr && hdr->version >= version; }
// For trace lines only: a missing header prints as 0. Decisions must test the pointer itself,
// since an encoder without a header is treated as writing for a new peer, not for version 0.
int HdrVersion(const QRTHeader* hdr) { return hdr != nullptr ? hdr->version : 0; }

void LogFailed(const char* fn, const char* call, const char* what) {
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, QR_NL_FAILN, 5, "%s: %s(%s) failed."), fn, call, what);
}

bool Tracing() { return (logclass & (LC_EXEC | LC_TRACE)) != 0; }

// ReadCount reads a count that |perItem| bytes of stream must back each of.
bool ReadCount(XDR* xdrs, int* n, uint64_t perItem) {
  // A negative count has to go before the cast below, which would turn it into a huge unsigned
  // number. The product cannot overflow 64 bits, as an int is multiplied by 20 at most.
  if (!xdr_int(xdrs, n) || *n < 0) return false;
  return ovx::XdrHasRoom(xdrs, static_cast<uint64_t>(*n) * perItem);
}

// Gives xdr_int the three-argument shape of a record codec, so that plain ints can pass through
// xdr_arrayElement like records do.
bool_t IntElement(XDR* xdrs, int* v, QRTHeader*) { return xdr_int(xdrs, v); }

template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
constexpr xdrproc_t Element = ovx::RecordProc<R, F>;

// Clears pointers and counts along with the memory, so a second release of the same record does
// nothing.
void ReleaseArrays(jRusage* ru) {
  std::free(ru->pidInfo);
  ru->pidInfo = nullptr;
  ru->npids = 0;
  std::free(ru->pgid);
  ru->pgid = nullptr;
  ru->npgids = 0;
}

// Word32 codes a 64-bit size as one word: a value outside the 32-bit range
// goes out as 0; a decoded word is sign-extended.
bool Word32(XDR* xdrs, int64_t* v) {
  // 2147483647 goes out as itself and 2147483648 as 0, rather than wrapping to a negative size.
  int w = *v >= INT32_MIN && *v <= INT32_MAX ? static_cast<int>(*v) : 0;
  if (!xdr_int(xdrs, &w)) return false;
  if (xdrs->x_op == XDR_DECODE) *v = w;
  return true;
}

// Codes a count word and then each element through xdr_arrayElement. It serves encoding and
// decoding only; free mode is handled by the callers, because the second branch would read the
// stream.
template <typename T>
bool Array(XDR* xdrs, int* count, T** items, QRTHeader* hdr, xdrproc_t codec, uint64_t perItem) {
  if (xdrs->x_op == XDR_ENCODE) {
    // A positive count without an array is refused before the count word is written, so the
    // elements are not read through a null pointer.
    if (*count < 0 || (*count > 0 && *items == nullptr)) return false;
    if (!xdr_int(xdrs, count)) return false;
  } else {
    int n = 0;
    if (!ReadCount(xdrs, &n, perItem)) return false;
    // An empty list allocates nothing and leaves the pointer as the caller set it, which is null
    // in xdr_jRusage.
    if (n > 0) {
      *items = static_cast<T*>(ovx::Calloc(static_cast<size_t>(n), sizeof(T)));
      if (*items == nullptr) return false;
    }
    *count = n;
  }
  for (int i = 0; i < *count; ++i) {
    // A failure here leaves the partly filled array in the record, with its count already set. The
    // caller has to release it, as xdr_jRusage does.
    if (!xdr_arrayElement(xdrs, &(*items)[i], hdr, codec, nullptr)) return false;
  }
  return true;
}

// The chain is the wire order. Low halves must be decoded before high halves, because the high
// half is OR-ed into the value the low half stored, and both arrays lie between them.
bool Base(XDR* xdrs, jRusage* ru, QRTHeader* hdr) {
  return Word32(xdrs, &ru->mem) && Word32(xdrs, &ru->swap) && xdr_rusage_time_low_half(xdrs, &ru->utime, hdr) &&
         xdr_rusage_time_low_half(xdrs, &ru->stime, hdr) &&
         Array(xdrs, &ru->npids, &ru->pidInfo, hdr, Element<pidInfo, xdr_pidInfo>, kPidElementBytes) &&
         Array(xdrs, &ru->npgids, &ru->pgid, hdr, Element<int, IntElement>, kPgidElementBytes) &&
         xdr_rusage_time_high_half(xdrs, &ru->utime, hdr) && xdr_rusage_time_high_half(xdrs, &ru->stime, hdr);
}

// Power codes power as a float when |read| or |write| says it travels; a
// decoder that does not read it sets 0.
bool Power(XDR* xdrs, jRusage* ru, bool travels, const char* fn) {
  if (!travels) {
    if (xdrs->x_op == XDR_DECODE) ru->power = 0;
    return true;
  }
  // The wire carries single precision although the record holds more: a power of 16777217 arrives
  // as 16777216. xdr_jRusageExtension sends the same field as a double.
  float p = static_cast<float>(ru->power);
  if (!xdr_float(xdrs, &p)) {
    if (fn != nullptr) LogFailed(fn, "xdr_float", "tmp_fp_energy");
    return false;
  }
  if (xdrs->x_op == XDR_DECODE) ru->power = p;
  return true;
}

// Handles just the first four slots. The fifth is neither coded nor cleared here, even when the
// counters do not travel. A null fn makes failures silent, as in Power.
bool Counters(XDR* xdrs, jRusage* ru, bool travels, const char* fn) {
  for (int i = 0; i < kGenCounters; ++i) {
    if (!travels) {
      if (xdrs->x_op == XDR_DECODE) ru->hwCounters[i] = 0;
    } else if (!xdr_double(xdrs, &ru->hwCounters[i])) {
      if (fn != nullptr) LogFailed(fn, "xdr_double", "runRusage->hwCounters");
      return false;
    }
  }
  return true;
}

// Upper bound for a string with its length word. Five characters give (6 rounded down to 4) + 8 =
// 12, the exact size; seven give 16 where 12 are needed. Null counts as 8.
int StrSize(const char* s) {
  if (s == nullptr) return 8;
  const size_t n = std::strlen(s);
  // Lengths near INT_MAX leave early, so the sum below still fits the int it is cast to.
  if (n > static_cast<size_t>(INT_MAX) - 16) return INT_MAX / 4;
  return static_cast<int>(((n + 1) & ~static_cast<size_t>(3)) + 8);
}

int Clamp(int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// Each process costs 16 bytes plus its offset word, each group 8. Three processes and two groups
// give 60 + 16 + 132 = 208 before extra. The fixed fields of xdr_jRusage2 take 72 bytes at most,
// within the 132. Negative counts are taken as 0.
int RusageSize(jRusage* ru, int extra) {
  if (ru == nullptr) return 0;
  const int64_t npids = ru->npids > 0 ? ru->npids : 0;
  const int64_t npgids = ru->npgids > 0 ? ru->npgids : 0;
  return Clamp(npids * (xdrsize_pidInfo(ru->pidInfo) + 4) + 8 * npgids + 132 + extra);
}

// The debug request's decoder keeps the host name and the log-class string
// it hands out.
char* debugHostName = nullptr;
// Both pointers are shared by the whole process. The next decode overwrites the host name and
// frees this string, so a caller that needs either for longer must copy it, and must not free it.
char* debugLogClass = nullptr;

}  // namespace

extern "C" {

bool_t xdr_pidInfo(XDR* xdrs, pidInfo* pi, QRTHeader*) {
  if (xdrs == nullptr || pi == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // Coding works on a copy that is stored back only after the last word succeeds, so a stream that
  // ends early leaves the caller's record unchanged.
  pidInfo v = *pi;
  if (!xdr_int(xdrs, &v.pid) || !xdr_int(xdrs, &v.ppid) || !xdr_int(xdrs, &v.pgid) || !xdr_int(xdrs, &v.jobid)) {
    return FALSE;
  }
  *pi = v;
  return TRUE;
}

int xdrsize_pidInfo(pidInfo* pi) { return pi != nullptr ? 16 : 0; }

bool_t xdr_rusage_time_low_half(XDR* xdrs, int64_t* t, QRTHeader* hdr) {
  static const char fn[] = "xdr_rusage_time_low_half";
  if (xdrs == nullptr || t == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // A decoder needs the sender's version to know whether the word is signed. Encoding writes the
  // same word for every peer, so there the header may be null.
  if (xdrs->x_op == XDR_DECODE && hdr == nullptr) return FALSE;
  const bool trace = Tracing();
  if (trace) {
    qr_syslog(LOG_DEBUG3, "%s: before %s, current timeval: %ld(%#lx), hdr version: %d", fn,
              xdrs->x_op == XDR_DECODE ? "decode" : "encode", static_cast<long>(*t), static_cast<unsigned long>(*t),
              HdrVersion(hdr));
  }
  // Keeps the low 32 bits whatever the value: 4294967301, which is 2^32 + 5, goes out as 5.
  int w = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(*t)));
  if (!xdr_int(xdrs, &w)) {
    LogFailed(fn, "xdr_int", "tmp");
    return FALSE;
  }
  // The word 0xffffffff becomes 4294967295 from a version 34 sender, and -1 from a version 33 one.
  if (xdrs->x_op == XDR_DECODE) {
    // A sender from version 34 on sends the high word too: the low one is
    // then unsigned.
    *t = hdr->version >= kTimeHighVersion ? static_cast<int64_t>(static_cast<uint32_t>(w)) : w;
    if (trace) {
      qr_syslog(LOG_DEBUG3, "%s: after decode, source %d(%#x), current timeval: %ld(%#lx), hdr version: %d", fn, w,
                static_cast<unsigned>(w), static_cast<long>(*t), static_cast<unsigned long>(*t), hdr->version);
    }
  } else if (trace) {
    qr_syslog(LOG_DEBUG3, "%s: encode as %d(%#x), current timeval: %ld(%#lx), hdr version: %d, clientXdr version %d",
              fn, w, static_cast<unsigned>(w), static_cast<long>(*t), static_cast<unsigned long>(*t),
              HdrVersion(hdr), clientXdrVersion);
  }
  return TRUE;
}

// Second step for a time, to be called after xdr_rusage_time_low_half on the same variable. For a
// peer below version 34 it succeeds without touching stream or value.
bool_t xdr_rusage_time_high_half(XDR* xdrs, int64_t* t, QRTHeader* hdr) {
  static const char fn[] = "xdr_rusage_time_high_half";
  if (xdrs == nullptr || t == nullptr) return FALSE;
  const bool trace = Tracing();
  switch (xdrs->x_op) {
    case XDR_FREE:
      return TRUE;
    case XDR_ENCODE: {
      // Either source can rule the word out: a header below 34, or a client version that is set
      // and below 34. A null header alone does not.
      if ((hdr != nullptr && hdr->version < kTimeHighVersion) || !ClientHas(kTimeHighVersion)) return TRUE;
      if (trace) {
        qr_syslog(LOG_DEBUG3, "%s: before encode, current timeval: %ld(%#lx), hdr version: %d", fn,
                  static_cast<long>(*t), static_cast<unsigned long>(*t), HdrVersion(hdr));
      }
      // For 4294967301 this word is 1; together with the low word 5 it restores the full value.
      int w = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(*t) >> 32));
      if (!xdr_int(xdrs, &w)) {
        LogFailed(fn, "xdr_int", "tmp");
        return FALSE;
      }
      if (trace) {
        qr_syslog(LOG_DEBUG3,
                  "%s: after encode, encode as %d(%#x), current timeval: %ld(%#lx), hdr version:%d, clientXdrVersion "
                  "version %d",
                  fn, w, static_cast<unsigned>(w), static_cast<long>(*t), static_cast<unsigned long>(*t),
                  HdrVersion(hdr), clientXdrVersion);
      }
      return TRUE;
    }
    case XDR_DECODE: {
      if (hdr == nullptr) return FALSE;
      // The low half has already sign-extended the older sender's single word, so the value is
      // complete.
      if (hdr->version < kTimeHighVersion) return TRUE;
      if (trace) {
        qr_syslog(LOG_DEBUG3, "%s: before decode, current timeval: %ld(%#lx), hdr version: %d", fn,
                  static_cast<long>(*t), static_cast<unsigned long>(*t), hdr->version);
      }
      // The OR relies on the upper 32 bits of *t being clear, which the low half ensures for these
      // versions. A time of -1 arrives as two words of 0xffffffff: 4294967295 after the first, -1
      // after this one.
      int w = 0;
      if (!xdr_int(xdrs, &w)) {
        LogFailed(fn, "xdr_int", "tmp");
        return FALSE;
      }
      *t = static_cast<int64_t>(static_cast<uint64_t>(*t) | (static_cast<uint64_t>(static_cast<uint32_t>(w)) << 32));
      if (trace) {
        qr_syslog(LOG_DEBUG3, "%s: after decode, source %d(%#x), current timeval: %ld(%#lx), hdr version: %d", fn, w,
                  static_cast<unsigned>(w), static_cast<long>(*t), static_cast<unsigned long>(*t), hdr->version);
      }
      return TRUE;
    }
  }
  return FALSE;
}

// Codes the part that xdr_jRusage2 and xdr_jRusage3 build on. Decoding without a header fails in
// the first time field, since the low half refuses it.
bool_t xdr_jRusage(XDR* xdrs, jRusage* ru, QRTHeader* hdr) {
  if (xdrs == nullptr || ru == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    ReleaseArrays(ru);
    return TRUE;
  }
  // Old pointers are dropped, not freed, so the record may be uninitialised, but one that still
  // owns arrays must be released first. Clearing them also means a failed decode frees only what
  // it allocated itself.
  if (xdrs->x_op == XDR_DECODE) {
    ru->pidInfo = nullptr;
    ru->pgid = nullptr;
    ru->npids = 0;
    ru->npgids = 0;
  }
  if (Base(xdrs, ru, hdr)) return TRUE;
  // Only a decoder gives the arrays up; when encoding they still belong to the caller.
  if (xdrs->x_op == XDR_DECODE) ReleaseArrays(ru);
  return FALSE;
}

bool_t xdr_jRusage2(XDR* xdrs, jRusage* ru, QRTHeader* hdr) {
  if (xdrs == nullptr || ru == nullptr || (xdrs->x_op == XDR_DECODE && hdr == nullptr)) return FALSE;
  // On failure the base codec has already released its arrays, so nothing is left to undo here.
  if (!xdr_jRusage(xdrs, ru, hdr)) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  const bool decode = xdrs->x_op == XDR_DECODE;
  // A null header gets this far only when encoding, and then the thread count is written. For a
  // header below version 13 a decoder leaves nthreads as it was. Power and counters follow the
  // sender's header when decoding and clientXdrVersion when encoding.
  const bool ok = (hdr != nullptr && hdr->version < kNThreadsVersion ? true : xdr_int(xdrs, &ru->nthreads) != 0) &&
                  Power(xdrs, ru, decode ? SenderHas(hdr, kPowerVersion) : ClientHas(kPowerVersion), nullptr) &&
                  Counters(xdrs, ru, decode ? SenderHas(hdr, kCountersVersion) : ClientHas(kCountersVersion), nullptr);
  // The base part succeeded and allocated, so a failure in the later fields has to release those
  // arrays before reporting it.
  if (!ok && decode) ReleaseArrays(ru);
  return ok;
}

// Differs from xdr_jRusage2 in three ways: no thread count travels, a header flag can withhold
// power and counters, and failures are logged.
bool_t xdr_jRusage3(XDR* xdrs, jRusage* ru, QRTHeader* hdr) {
  static const char fn[] = "xdr_jRusage3";
  if (xdrs == nullptr || ru == nullptr || (xdrs->x_op == XDR_DECODE && hdr == nullptr)) return FALSE;
  if (!xdr_jRusage(xdrs, ru, hdr)) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  const bool decode = xdrs->x_op == XDR_DECODE;
  // The flag says the sender wrote neither: a sender that sets it writes
  // neither, whatever its peer's version.
  const bool none = hdr != nullptr && (hdr->reserved1 & QRT_HDR_NO_POWER) != 0;
  // With the flag set, even a version 30 header makes the decoder read neither field; Power and
  // Counters then store zeros.
  const bool power = !none && (decode ? SenderHas(hdr, kPowerVersion) : ClientHas(kPowerVersion));
  const bool counters = !none && (decode ? SenderHas(hdr, kCountersVersion) : ClientHas(kCountersVersion));
  const bool ok = Power(xdrs, ru, power, fn) && Counters(xdrs, ru, counters, fn);
  if (!ok && decode) ReleaseArrays(ru);
  return ok;
}

int xdrsize_jRusage2(jRusage* ru) { return RusageSize(ru, 0); }

int xdrsize_jRusage3(jRusage* ru) { return RusageSize(ru, 100); }

// Runs on the header's version in both directions, so encoding needs a header too. Below version
// 30 nothing is coded, and the power and counters already in the record stay.
bool_t xdr_jRusageExtension(XDR* xdrs, jRusage* ru, QRTHeader* hdr) {
  static const char fn[] = "xdr_jRusageExtension";
  if (xdrs == nullptr || ru == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (hdr == nullptr) return FALSE;
  if (hdr->version < kExtensionVersion) return TRUE;
  const bool decode = xdrs->x_op == XDR_DECODE;
  if (decode) {
    ru->power = 0;
    ru->nHwCounters = 0;
    for (double& c : ru->hwCounters) c = 0;
  } else {
    // Encoding overwrites the caller's count: all slots are sent, however many the record said
    // were filled.
    ru->nHwCounters = MAX_HARDWARE_COUNTERS;
  }
  if (!xdr_double(xdrs, &ru->power)) {
    LogFailed(fn, "xdr_double", "runRusage->power");
    return FALSE;
  }
  int n = ru->nHwCounters;
  if (!xdr_int(xdrs, &n)) {
    LogFailed(fn, "xdr_int", "runRusage->nHwCounters");
    return FALSE;
  }
  // A newer sender may count more: the record keeps five and the rest is
  // read and dropped, once the stream is known to hold them.
  if (decode && (n < 0 || !ovx::XdrHasRoom(xdrs, static_cast<uint64_t>(n) * kCounterBytes))) return FALSE;
  // With n = 7 the first five land in the record and two in scratch. Reading the surplus keeps the
  // stream at the right place for whatever follows.
  for (int i = 0; i < n; ++i) {
    double scratch = 0;
    double* c = i < MAX_HARDWARE_COUNTERS ? &ru->hwCounters[i] : &scratch;
    if (!xdr_double(xdrs, c)) {
      LogFailed(fn, "xdr_double", "runRusage->hwCounters");
      return FALSE;
    }
  }
  // A sender's 3 stays 3, with the other slots zero from above; 7 is stored as 5.
  if (decode) ru->nHwCounters = n < MAX_HARDWARE_COUNTERS ? n : MAX_HARDWARE_COUNTERS;
  return TRUE;
}

// The encoder writes 8 bytes of power, 4 of count and 40 of counters, 52 in all, so 72 is a bound
// with some slack.
int xdrsize_jRusageExtension(jRusage* ru) { return ru != nullptr ? 72 : 0; }

bool_t xdr_qrtRusage(XDR* xdrs, qrtRusage* ru) {
  // The order of this table is the order on the wire, so entries must not be rearranged.
  static constexpr double qrtRusage::*kFields[] = {
      &qrtRusage::ru_utime,   &qrtRusage::ru_stime,  &qrtRusage::ru_maxrss,  &qrtRusage::ru_ixrss,
      &qrtRusage::ru_ismrss,  &qrtRusage::ru_idrss,  &qrtRusage::ru_isrss,   &qrtRusage::ru_minflt,
      &qrtRusage::ru_majflt,  &qrtRusage::ru_nswap,  &qrtRusage::ru_inblock, &qrtRusage::ru_oublock,
      &qrtRusage::ru_ioch,    &qrtRusage::ru_msgsnd, &qrtRusage::ru_msgrcv,  &qrtRusage::ru_nsignals,
      &qrtRusage::ru_nvcsw,   &qrtRusage::ru_nivcsw, &qrtRusage::ru_exutime};
  if (xdrs == nullptr || ru == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  qrtRusage v = *ru;
  for (auto f : kFields) {
    if (!xdr_double(xdrs, &(v.*f))) return FALSE;
  }
  *ru = v;
  return TRUE;
}

bool_t xdr_stat(XDR* xdrs, struct stat* st, QRTHeader*) {
  if (xdrs == nullptr || st == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // Only the low 32 bits of each field travel: a size of 5368709120 bytes arrives as 1073741824.
  auto cut = [](auto v) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v))); };
  // The position in this array is the wire order, and the decoding branch below reads the same
  // indexes back.
  int w[11] = {cut(st->st_dev),  cut(st->st_ino),  cut(st->st_mode), cut(st->st_nlink),
               cut(st->st_uid),  cut(st->st_gid),  cut(st->st_rdev), cut(st->st_size),
               cut(st->st_atim.tv_sec), cut(st->st_mtim.tv_sec), cut(st->st_ctim.tv_sec)};
  for (int& v : w) {
    if (!xdr_int(xdrs, &v)) return FALSE;
  }
  if (xdrs->x_op == XDR_DECODE) {
    struct stat s;
    // Fields that do not travel, such as the nanoseconds and block counts, come out as 0 instead
    // of stack contents.
    std::memset(&s, 0, sizeof s);
    // Going through int64_t sign-extends the word, so -1 fills the whole device number with ones.
    s.st_dev = static_cast<dev_t>(static_cast<int64_t>(w[0]));
    s.st_ino = static_cast<ino_t>(static_cast<int64_t>(w[1]));
    s.st_mode = static_cast<mode_t>(w[2]);
    s.st_nlink = static_cast<nlink_t>(static_cast<int64_t>(w[3]));
    s.st_uid = static_cast<uid_t>(w[4]);
    s.st_gid = static_cast<gid_t>(w[5]);
    s.st_rdev = static_cast<dev_t>(static_cast<int64_t>(w[6]));
    s.st_size = w[7];
    s.st_atim.tv_sec = w[8];
    s.st_mtim.tv_sec = w[9];
    s.st_ctim.tv_sec = w[10];
    *st = s;
  }
  return TRUE;
}

bool_t xdr_ktext(XDR* xdrs, KTEXT ktext, QRTHeader*) {
  if (xdrs == nullptr || ktext == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  int len = ktext->length;
  // Checked only when encoding; in a decode the record's length is still an old value and says
  // nothing about the stream.
  if (xdrs->x_op == XDR_ENCODE && (len < 0 || len > QRT_KTEXT_LEN)) return FALSE;
  if (!xdr_int(xdrs, &len)) return FALSE;
  if (xdrs->x_op == XDR_ENCODE) {
    // Zero length is one word with no block after it, and the decoder skips the block in the same
    // way. A length of 5 takes 16 bytes: the word, the block's count and 5 bytes padded to 8.
    if (len == 0) return TRUE;
    char* p = reinterpret_cast<char*>(ktext->dat);
    u_int n = static_cast<u_int>(len);
    if (xdr_bytes(xdrs, &p, &n, static_cast<u_int>(len))) return TRUE;
    std::fprintf(stderr, "xdr_ktext: failed length %d\n", len);
    return FALSE;
  }
  // The block's own count must not exceed the length sent before it, nor the
  // length the record holds.
  unsigned char dat[QRT_KTEXT_LEN];
  u_int n = 0;
  if (len != 0) {
    // Because p is not null, xdr_bytes fills this local buffer instead of allocating, and the
    // record stays untouched until the block has been read in full.
    char* p = reinterpret_cast<char*>(dat);
    uint32_t announced = 0;
    if (len < 0 || len > QRT_KTEXT_LEN || !ovx::XdrCheckCounted(xdrs, static_cast<uint32_t>(len), &announced) ||
        !xdr_bytes(xdrs, &p, &n, static_cast<u_int>(len))) {
      std::fprintf(stderr, "xdr_ktext: failed length %d\n", len);
      return FALSE;
    }
  }
  // The stored length is the block's own count, which may be below the one sent first: 10 followed
  // by a block of 6 gives 6.
  ktext->length = static_cast<int>(n);
  std::memcpy(ktext->dat, dat, n);
  ktext->mbz = 0;
  return TRUE;
}

bool_t xdr_qrtLimit(XDR* xdrs, qrtLimit* lim, QRTHeader*) {
  if (xdrs == nullptr || lim == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  qrtLimit v = *lim;
  if (!xdr_u_int(xdrs, &v.rlim_curl) || !xdr_u_int(xdrs, &v.rlim_curh) || !xdr_u_int(xdrs, &v.rlim_maxl) ||
      !xdr_u_int(xdrs, &v.rlim_maxh)) {
    return FALSE;
  }
  *lim = v;
  return TRUE;
}

bool_t xdr_param_entry(XDR* xdrs, param_entry* pe, QRTHeader*) {
  if (xdrs == nullptr || pe == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_FREE:
      // The flags are not consulted here, so each string is handed over for release even if they
      // are out of date.
      xdr_var_string(xdrs, &pe->key);
      xdr_var_string(xdrs, &pe->value);
      xdr_var_string(xdrs, &pe->default_value);
      return TRUE;
    case XDR_ENCODE:
      // Derived from the pointers, replacing what the caller stored: a value alone gives 1, a
      // default alone 2, both 3.
      pe->flags = (pe->value != nullptr ? 1 : 0) | (pe->default_value != nullptr ? 2 : 0);
      break;
    case XDR_DECODE:
      // Strings the flags leave out must end up null, and an entry that fails half way must hold
      // only its own strings, since xdr_PKVPs then releases it. Earlier pointers are dropped
      // without being freed.
      std::memset(pe, 0, sizeof *pe);
      break;
  }
  // The flags go first because the decoder learns from them which strings follow the key.
  return xdr_int(xdrs, &pe->flags) && xdr_var_string(xdrs, &pe->key) &&
         ((pe->flags & 1) == 0 || xdr_var_string(xdrs, &pe->value)) &&
         ((pe->flags & 2) == 0 || xdr_var_string(xdrs, &pe->default_value));
}

int xdrsize_param_entry(param_entry* pe) {
  if (pe == nullptr) return 0;
  // An absent value or default still counts 8, though nothing is sent for it. A key of five
  // characters alone gives 4 + 12 + 8 + 8 = 32.
  return Clamp(4 + static_cast<int64_t>(StrSize(pe->key)) + StrSize(pe->value) + StrSize(pe->default_value));
}

bool_t xdr_PKVPs(XDR* xdrs, PKVP* pkvp, QRTHeader* hdr) {
  if (xdrs == nullptr || pkvp == nullptr) return FALSE;
  // Takes the number of entries to clean rather than reading num_params, which stays 0 until a
  // decode has finished.
  auto release = [pkvp, hdr](int entries) {
    for (int i = 0; i < entries && pkvp->param != nullptr; ++i) {
      xdr_qrtfree(Element<param_entry, xdr_param_entry>, &pkvp->param[i], hdr);
    }
    std::free(pkvp->daemon_time);
    std::free(pkvp->param);
    pkvp->daemon_time = nullptr;
    pkvp->param = nullptr;
    pkvp->num_params = 0;
  };
  switch (xdrs->x_op) {
    case XDR_FREE:
      release(pkvp->num_params);
      return TRUE;
    case XDR_ENCODE:
      // Refused before anything is written, since the loop below indexes param up to this count.
      if (pkvp->num_params < 0 || (pkvp->num_params > 0 && pkvp->param == nullptr)) return FALSE;
      if (!xdr_int(xdrs, &pkvp->num_params) || !xdr_var_string(xdrs, &pkvp->daemon_time)) return FALSE;
      for (int i = 0; i < pkvp->num_params; ++i) {
        if (!xdr_arrayElement(xdrs, &pkvp->param[i], hdr, Element<param_entry, xdr_param_entry>, nullptr)) return FALSE;
      }
      return TRUE;
    case XDR_DECODE: {
      std::memset(pkvp, 0, sizeof *pkvp);
      int n = 0;
      if (!xdr_int(xdrs, &n) || !xdr_var_string(xdrs, &pkvp->daemon_time)) return FALSE;
      // Checked after daemon_time has been read, so the remaining bytes are those for the entries:
      // 100 entries need at least 1200.
      if (n < 0 || !ovx::XdrHasRoom(xdrs, static_cast<uint64_t>(n) * kParamElementBytes)) {
        release(0);
        return FALSE;
      }
      if (n > 0 && (pkvp->param = static_cast<param_entry*>(ovx::Calloc(static_cast<size_t>(n), sizeof(param_entry)))) ==
                       nullptr) {
        release(0);
        return FALSE;
      }
      for (int i = 0; i < n; ++i) {
        if (!xdr_arrayElement(xdrs, &pkvp->param[i], hdr, Element<param_entry, xdr_param_entry>, nullptr)) {
          release(i + 1);  // the failing entry holds what it decoded
          return FALSE;
        }
      }
      // Set last, so the record reports entries only when every one of them is complete.
      pkvp->num_params = n;
      return TRUE;
    }
  }
  return FALSE;
}

int xdrsize_PKVPs(PKVP* pkvp) {
  if (pkvp == nullptr) return 0;
  // The 4 is the count word, and each entry below adds 4 for its offset word. No daemon_time and
  // one entry of 32 give 8 + 4 + 36 = 48.
  int64_t n = StrSize(pkvp->daemon_time) + 4;
  for (int i = 0; i < pkvp->num_params && pkvp->param != nullptr; ++i) n += xdrsize_param_entry(&pkvp->param[i]) + 4;
  return Clamp(n);
}

bool_t xdr_debugReq(XDR* xdrs, debugReq* req, QRTHeader* hdr) {
  if (xdrs == nullptr || req == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;  // the strings are the codec's or the caller's
  const bool decode = xdrs->x_op == XDR_DECODE;
  if (decode) {
    if (hdr == nullptr) return FALSE;
    // Allocated at the first decode and then kept for later ones, which is why free mode leaves it
    // alone.
    if (debugHostName == nullptr &&
        (debugHostName = static_cast<char*>(ovx::Malloc(QRT_DEBUG_HOSTNAME_LEN))) == nullptr) {
      return FALSE;
    }
    req->logFileName[0] = '\0';
    req->hostName = debugHostName;
    debugHostName[0] = '\0';
  } else if (req->hostName == nullptr ||
             strnlen(req->logFileName, QRT_DEBUG_LOGFILE_LEN) == QRT_DEBUG_LOGFILE_LEN) {
    return FALSE;
  }
  // When encoding, the check above has made sure that logFileName ends within its array. When
  // decoding, both strings were emptied first and are limited to one character less than their
  // buffers.
  if (!xdr_int(xdrs, &req->opCode) || !xdr_int(xdrs, &req->level) || !xdr_int(xdrs, &req->logClass) ||
      !xdr_int(xdrs, &req->options) || !ovx::XdrFixedString(xdrs, req->hostName, kDebugHostMax) ||
      !ovx::XdrFixedString(xdrs, req->logFileName, kDebugLogFileMax)) {
    return FALSE;
  }
  // An encoder without a header writes for the newest reader.
  const bool classStr = decode ? hdr->version >= kLogClassVersion : hdr == nullptr || hdr->version >= kLogClassVersion;
  if (!decode) {
    if (classStr && !xdr_var_string(xdrs, &req->logClassStr)) return FALSE;
  } else {
    // The previous request's string goes before the new one is read, and both pointers are
    // cleared, so a failure below leaves null rather than a freed address.
    std::free(debugLogClass);
    debugLogClass = nullptr;
    req->logClassStr = nullptr;
    char* s = nullptr;
    // A sender below version 24 has no class string, so a heap copy of a literal takes its place.
    // It must come from the heap because the next decode frees it.
    if (classStr ? !xdr_var_string(xdrs, &s) : (s = ovx::Strdup("")) == nullptr) return FALSE;
    debugLogClass = s;
    req->logClassStr = s;
  }
  const bool queSize = decode ? hdr->version >= kQueSizeVersion : hdr == nullptr || hdr->version >= kQueSizeVersion;
  // With an older header logQueSize is not read and the caller's value remains, so a caller that
  // needs a default sets it before decoding.
  return !queSize || xdr_int(xdrs, &req->logQueSize);
}

}  // extern "C"
