// The security option mask, the secure-configuration mask and its record,
// the old key's expiry, and the configuration directory's qrt.sudoers. The
// masks are decided once per process: each case that decides them runs in a
// child of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "confenv.h"
#include "config/internal.h"

namespace {

using confenv::Count;
using confenv::InChild;
using confenv::InEtc;
using confenv::Put;
using confenv::Str;
using ovxtest::TempDir;

// Builds a mask from bit numbers, for example Bits({0, 3}) is 9. The shifted one is 64 bits wide
// because a plain int would not reach the upper half of the mask.
uint64_t Bits(std::initializer_list<int> bits) {
  uint64_t m = 0;
  for (int b : bits) m |= uint64_t{1} << b;
  return m;
}

// --- The security option mask ---------------------------------------------------

struct StrictCase {
  const char* name;
  // No value means the parameter is never set, which is a different case from the empty string:
  // the first is valid, the second is malformed.
  std::optional<std::string> value;
  // The complete list of bits that must be set. The test walks the whole range of options, so a
  // bit missing from this list is checked to be clear.
  std::vector<int> bits;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the structure.
void PrintTo(const StrictCase& c, std::ostream* os) { *os << c.name; }

class StrictChecking : public ::testing::TestWithParam<StrictCase> {};

// Decodes the setting in a child process, tries to change it afterwards, and compares the mask,
// the record built from it and the message in the child's error output.
TEST_P(StrictChecking, DecodedOnceIntoTheOptionMask) {
  const StrictCase c = GetParam();
  ovxtest::ChildResult r = InChild([&] {
    if (c.value) setConfParam("QRT_STRICT_CHECKING", c.value->c_str());
    // Goes from the first option to the last, not just over the listed ones, so a stray extra bit
    // fails as well.
    for (int bit = SECURITY_OPTION_ERR; bit <= SECURITY_OPTION_ENHANCED; ++bit) {
      const bool want = std::find(c.bits.begin(), c.bits.end(), bit) != c.bits.end();
      EXPECT_EQ(getSecOptionMask(static_cast<securityMask>(bit)), want ? 1 : 0) << "bit " << bit;
    }
    const bool bad = std::find(c.bits.begin(), c.bits.end(), SECURITY_OPTION_ERR) != c.bits.end();
    EXPECT_EQ(checkSecurityOption("qrcmd"), bad ? -1 : 0);
    // Never decoded again, whatever the row says later.
    resetGenParamsStrictCheck(bad || !c.value ? "n" : "maybe");
    // Together with the call above, this offers a value that would decode differently and then a
    // null one. The loop that follows expects the mask of the first decoding.
    resetGenParamsStrictCheck(nullptr);
    for (int bit = SECURITY_OPTION_ERR; bit <= SECURITY_OPTION_ENHANCED; ++bit) {
      const bool want = std::find(c.bits.begin(), c.bits.end(), bit) != c.bits.end();
      EXPECT_EQ(getSecOptionMask(static_cast<securityMask>(bit)), want ? 1 : 0) << "bit " << bit << " later";
    }
    securityInfo* info = buildSecurityInfo(nullptr);
    ASSERT_NE(info, nullptr);
    int mask = 0;
    // The record holds the options as one integer with the same bit numbers, so the two bits
    // expected for an unset value must both be in it.
    for (int b : c.bits) mask |= 1 << b;
    EXPECT_EQ(info->secOption, mask);
    freeSecurityInfo(&info);
    // The pointer is passed by address and must be null after the call, so the caller is not left
    // with a dangling one.
    EXPECT_EQ(info, nullptr);
  });
  EXPECT_CHILD_PASSED(r);
  // Worked out again because the first copy lives in the child's function; from here on the parent
  // checks what the child wrote.
  const bool bad = std::find(c.bits.begin(), c.bits.end(), SECURITY_OPTION_ERR) != c.bits.end();
  // An empty value is reported with nothing after the equals sign, and an unset one is not bad, so
  // the empty fallback is harmless there. Valid values must leave no such line at all.
  EXPECT_EQ(Count(r.err, "qrcmd: QRT_STRICT_CHECKING=" + c.value.value_or("") + " is not a valid value"), bad ? 1 : 0)
      << r.err;
}

// The word is accepted in any mix of cases, and so are the single letters, but "yes" is malformed.
// Both a malformed and an unset value end up with the enhanced option, told apart by the ERR or
// EMPTY bit beside it.
const StrictCase kStrictCases[] = {
    {"unset", std::nullopt, {SECURITY_OPTION_EMPTY, SECURITY_OPTION_ENHANCED}},
    {"enhanced", "EnHanced", {SECURITY_OPTION_ENHANCED}},
    {"y", "y", {SECURITY_OPTION_STRICT}},
    {"Y", "Y", {SECURITY_OPTION_STRICT}},
    {"n", "n", {SECURITY_OPTION_NONE}},
    {"N", "N", {SECURITY_OPTION_NONE}},
    {"malformed", "yes", {SECURITY_OPTION_ERR, SECURITY_OPTION_ENHANCED}},
    {"empty", "", {SECURITY_OPTION_ERR, SECURITY_OPTION_ENHANCED}},
};

INSTANTIATE_TEST_SUITE_P(Values, StrictChecking, ::testing::ValuesIn(kStrictCases),
                         confenv::CaseName<StrictCase>);

// --- The old key's expiry -------------------------------------------------------

TEST(KeyExpiry, ValidFutureDatesOnly) {
  ovxtest::ScopedTimeZone utc("UTC");
  // Fixes the present at noon, in a fixed time zone, so that yesterday, today and tomorrow stay
  // what the table says. Midnight of 2025-06-16 is twelve hours ahead and counts; that of
  // 2025-06-15 is twelve hours past and does not.
  ovxtest::FakeClock clock(1749988800);  // 2025-06-15 12:00:00 UTC
  struct Case {
    const char *key, *oldKey, *expiry;
    // The date as a decimal number, year * 10000 + month * 100 + day, so 2026-1-5 gives 20260105
    // even without leading zeros. 0 stands for no usable expiry.
    int64_t want;
  };
  // Either key is enough for a date to count. With neither of them a valid future date still gives
  // 0.
  const Case kCases[] = {
      {"k", "o", "2100-02-29", 0},          // 2100 is no leap year
      {"k", "o", "2400-02-29", 24000229},   // 2400 is
      {"k", nullptr, "2028-02-29", 20280229},
      {nullptr, "o", "2026-1-5", 20260105},
      {"k", "o", "2025-06-14", 0},          // yesterday
      {"k", "o", "2025-06-15", 0},          // today: its midnight has passed
      {"k", "o", "2025-06-16", 20250616},
      {nullptr, nullptr, "2030-01-01", 0},  // no key at all
      {"k", "o", nullptr, 0},
      {"k", "o", "2030-13-01", 0},
      {"k", "o", "2030-00-01", 0},
      {"k", "o", "2030-04-31", 0},
      {"k", "o", "2030-04-00", 0},
      {"k", "o", "1899-12-31", 0},
      {"k", "o", "2030-01-01x", 0},
      {"k", "o", "2030/01/01", 0},
      {"k", "o", "99999999999-01-01", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Str(c.expiry));
    EXPECT_EQ(keyExpiryTime(c.key, c.oldKey, c.expiry), c.want);
  }
}

// --- The secure-configuration mask -----------------------------------------------

int CheckBits(const char* path) { return std::string(path).ends_with("/ezkar") ? 0x60 : 0; }
int CheckNegative(const char*) { return -1; }

// Sets up an installation in which nearly all the facts hold, then checks the process-wide mask
// and the record built from it separately, since the record carries more bits.
TEST(SecureMask, EveryFactFromAFullInstallation) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  TempDir bin, ext, server;
  // zctrld and zadmin have the setuid bit and qradmin does not, so just the first two may show up
  // as setuid programs in the record.
  bin.Write("zctrld", "", 04755);
  bin.Write("qradmin", "", 0755);
  bin.Write("zadmin", "", 04711);
  ext.Write("ezkar", "", 04755);
  // Deliberately without the setuid bit, unlike the program of the same name in the extension
  // directory. The setuid bit expected in the record can then only come from the other one.
  server.Write("ezkar", "", 0755);
  EXPECT_CHILD_PASSED(InEtc([&] {
    // QRT_AUTH is written in mixed case and must still be recognised. QRT_AUTH_QUERY_COMMANDS=n is
    // what keeps CONFIG_QUERY_AUTH out of the expected mask; the cases further down have that bit
    // without setting anything.
    Put("/etc/qrt.conf", "QRT_CONFDIR=/c\nQRT_SERVERDIR=" + server.path() +
                             "\nQRT_ENV_OVERRIDE=Y\nQRT_AUTH=eZkar\nQRT_ROOT_USER=y\nQRT_LD_SECURITY=Y\n"
                             "QRB_KRB_IMPERSONATE=y\nQRT_AUTH_QUERY_COMMANDS=n\nQRT_EXT_SERVERDIR=" +
                             ext.path() + "\n");
    Put("/etc/ovx.conf", "OVX_CONFDIR=/o\nOVX_SERVERDIR=/os\n");
    Put("/etc/ovx.sudoers", "OVX_STARTUP_USERS=ovxadmin\n", 0600);
    Put("/etc/qrt.sudoers",
        "QRT_EZKAR_KEY=secret\nQRT_STARTUP_USERS=\"a b\"\nQRT_EZKAR_OLDKEY=old\nQRT_EZKAR_OLDKEY_EXPIRY=2999-12-31\n",
        0600);
    // The environment must be loaded before the mask is filled, because the facts are taken from
    // the parameters it reads.
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    initSecureCfgBitMap(bin.path().c_str(), CheckBits);
    const uint64_t init =
        Bits({CONFIG_SECURE_CONF, CONFIG_SUDOERS, CONFIG_ENV_OVERRIDE, CONFIG_QRT_EZKAR, CONFIG_EZKAR_KEY,
              CONFIG_EZKAR_KRB5, CONFIG_OLD_EZKAR, CONFIG_ROOT_USER, CONFIG_QRT_LD, CONFIG_KRB_IMPESONATE,
              CONFIG_STARTUP_USERS, CONFIG_ZCTRLD, CONFIG_QRT_EXT_SERVERDIR});
    EXPECT_EQ(secureConfigMasks, init);
    // Filled once: a second call changes nothing.
    initSecureCfgBitMap(nullptr, CheckNegative);
    EXPECT_EQ(secureConfigMasks, init);
    securityInfo* info = buildSecurityInfo(bin.path().c_str());
    ASSERT_NE(info, nullptr);
    // The setuid programs and the old key's expiry go to the record only; the
    // authentication program is the one in QRT_EXT_SERVERDIR.
    EXPECT_EQ(info->cfgMasks,
              init | Bits({CONFIG_EZKAR_COMPAT, CONFIG_UID_ZCTRLD, CONFIG_UID_ZADMIN, CONFIG_UID_EZKAR}));
    // 2999-12-31 as a decimal number, in the form keyExpiryTime gives.
    EXPECT_EQ(info->keyExpiry, 29991231);
    EXPECT_EQ(info->secOption, (1 << SECURITY_OPTION_EMPTY) | (1 << SECURITY_OPTION_ENHANCED));
    // Building the record must not write its additional bits back into the shared mask.
    EXPECT_EQ(secureConfigMasks, init);
    freeSecurityInfo(&info);
  }));
}

// One installation and its two expected masks. They are given separately because the setuid state
// of the authentication program belongs to the record and not to the process-wide mask.
struct MaskCase {
  const char* name;
  bool etcCopy;                 // qrt.conf in /etc (else in QRT_ENVDIR)
  const char* extra;            // more qrt.conf lines
  bool sudoers;                 // a readable /etc/ovx.sudoers
  int (*check)(const char*);
  uint64_t init;                // after initSecureCfgBitMap
  uint64_t record;              // buildSecurityInfo's copy, without a binary directory
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class SecureMaskCases : public ::testing::TestWithParam<MaskCase> {};

// Installs the files of one case, loads the environment and compares both masks in full, so an
// unexpected bit fails as surely as a missing one.
TEST_P(SecureMaskCases, FactsOfTheInstallation) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  const MaskCase c = GetParam();
  TempDir envdir, server;
  // The setuid bit is there in all the cases, which is why the expected records contain kEzkarUid.
  server.Write("ezkar", "", 04755);
  const std::string qrt = "QRT_CONFDIR=/c\nQRT_SERVERDIR=" + server.path() + "\n" + c.extra;
  if (!c.etcCopy) envdir.Write("qrt.conf", qrt);
  EXPECT_CHILD_PASSED(InEtc([&] {
    if (c.etcCopy) Put("/etc/qrt.conf", qrt);
    else setenv("QRT_ENVDIR", envdir.path().c_str(), 1);
    // Without the /etc copy the server directory is the environment's.
    if (!c.etcCopy) setenv("QRT_SERVERDIR", server.path().c_str(), 1);
    Put("/etc/ovx.conf", "");
    // The two branches differ in the file's mode alone: with 0644 the same text must not count,
    // and CONFIG_SUDOERS stays clear.
    if (c.sudoers) Put("/etc/ovx.sudoers", "OVX_STARTUP_USERS=ovxadmin\n", 0600);
    else Put("/etc/ovx.sudoers", "OVX_STARTUP_USERS=ovxadmin\n", 0644);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    // With no binary directory given, the setuid bits of zctrld and zadmin stay out of the record
    // as well.
    initSecureCfgBitMap(nullptr, c.check);
    EXPECT_EQ(secureConfigMasks, c.init);
    securityInfo* info = buildSecurityInfo(nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->cfgMasks, c.record);
    // No old key and no expiry date are configured here, so the record holds 0.
    EXPECT_EQ(info->keyExpiry, 0);
    freeSecurityInfo(&info);
  }));
}

// Present by default: cases that leave QRT_AUTH_QUERY_COMMANDS out expect this bit just as the one
// that sets it to y. The full installation above clears it with n.
const uint64_t kQuery = Bits({CONFIG_QUERY_AUTH});
const uint64_t kEtc = Bits({CONFIG_SECURE_CONF});
const uint64_t kSudo = Bits({CONFIG_SUDOERS});
const uint64_t kEzkarUid = Bits({CONFIG_UID_EZKAR});

// The last case gives values that look like switches but are not the expected words:
// QRT_ROOT_USER=yes is not y, so it must add no bit.
const MaskCase kMaskCases[] = {
    {"plain", true, "", true, nullptr, kEtc | kSudo | kQuery, kEtc | kSudo | kQuery | kEzkarUid},
    {"no_etc_copy", false, "", true, nullptr, kSudo | kQuery, kSudo | kQuery | kEzkarUid},
    {"sudoers_refused", true, "", false, nullptr, kEtc | kQuery, kEtc | kQuery | kEzkarUid},
    {"query_auth_y", true, "QRT_AUTH_QUERY_COMMANDS=y\n", true, nullptr, kEtc | kSudo | kQuery,
     kEtc | kSudo | kQuery | kEzkarUid},
    // An empty extension directory is no directory: its bit stays clear and
    // the server directory's program counts.
    {"empty_ext_serverdir", true, "QRT_EXT_SERVERDIR=\n", true, nullptr, kEtc | kSudo | kQuery,
     kEtc | kSudo | kQuery | kEzkarUid},
    // A negative answer of the check function sets every bit it widens into.
    {"check_negative", true, "", true, CheckNegative, ~uint64_t{0}, ~uint64_t{0}},
    {"words_not_y", true, "QRT_ROOT_USER=yes\nQRT_LD_SECURITY=n\nQRT_AUTH=kerberos\n", true, nullptr,
     kEtc | kSudo | kQuery, kEtc | kSudo | kQuery | kEzkarUid},
};

INSTANTIATE_TEST_SUITE_P(Installations, SecureMaskCases, ::testing::ValuesIn(kMaskCases),
                         confenv::CaseName<MaskCase>);

// --- The configuration directory's qrt.sudoers ----------------------------------

constexpr uid_t kAdmin = 4242;

// One file with its owner and mode, the state of the authentication program, and the values that
// must be in force afterwards. A value that stays unset is expected as the text (null).
struct SudoCase {
  const char* name;
  const char* text;        // null: no file
  mode_t mode;
  uid_t owner;
  mode_t ezkarMode;        // 0: no ezkar in the server directory
  int rc;
  int error;               // qrerrno afterwards
  const char* key;         // QRT_EZKAR_KEY afterwards
  const char* users;       // QRB_IMPERSONATION_USERS afterwards
  const char* oldKey;
  const char* expiry;
  // The temporary paths are not known until the test runs, so @ stands for the sudoers file and #
  // for the ezkar program. The test puts the real paths in before it searches the log.
  const char* line;        // a log line expected once ("" none)
};

void PrintTo(const SudoCase& c, std::ostream* os) { *os << c.name; }

class ConfDirSudoers : public ::testing::TestWithParam<SudoCase> {};

const char kFull[] =
    "QRT_EZKAR_KEY=k1\nQRB_IMPERSONATION_USERS=\"adm1 adm2\"\nQRT_EZKAR_OLDKEY=k0\n"
    "QRT_EZKAR_OLDKEY_EXPIRY=2030-01-31\n";

// Creates the files as root with the owner and mode of the case, then reads them in a child so
// that the parameters set there don't reach the next case.
TEST_P(ConfDirSudoers, OwnerModeAndValues) {
  CONFENV_NEEDS_ROOT();
  const SudoCase c = GetParam();
  TempDir conf, server;
  ::chmod(conf.path().c_str(), 0755);
  const std::string path = conf.Join("qrt.sudoers");
  // A null text creates no file, which is not an error: the case expects 0 and no values.
  if (c.text != nullptr) Put(path, c.text, c.mode, c.owner);
  if (c.ezkarMode != 0) Put(server.Join("ezkar"), "", c.ezkarMode, kAdmin);
  ovxtest::ChildResult r = InChild([&] {
    setConfParam("QRT_CONFDIR", conf.path().c_str());
    setConfParam("QRT_SERVERDIR", server.path().c_str());
    // Without this switch the function returns before it looks at the file, and the cases would
    // prove nothing.
    setConfParam("QRT_DAEMONS_RUN_AS_ADMIN", "y");
    // The list takes pointers to writable characters, so the names are arrays and not literals.
    char adm1[] = "adm1", adm2[] = "adm2";
    char* admins[] = {adm1, adm2};
    EXPECT_EQ(readConfDirSudoers(0, kAdmin, admins, 2), c.rc);
    EXPECT_EQ(qrerrno, c.error);
    EXPECT_EQ(Str(sudoParams_[SP_QRT_EZKAR_KEY].paramValue), c.key);
    EXPECT_EQ(Str(sudoParams_[SP_QRB_IMPERSONATION_USERS].paramValue), c.users);
    EXPECT_EQ(Str(sudoParams_[SP_QRT_EZKAR_OLDKEY].paramValue), c.oldKey);
    EXPECT_EQ(Str(sudoParams_[SP_QRT_EZKAR_OLDKEY_EXPIRY].paramValue), c.expiry);
  });
  EXPECT_CHILD_PASSED(r);
  if (c.line[0] != '\0') {
    std::string line = c.line;
    // Replaces until no marker is left, so the temporary paths themselves must not contain @ or #.
    for (size_t at; (at = line.find("@")) != std::string::npos;) line.replace(at, 1, path);
    for (size_t at; (at = line.find("#")) != std::string::npos;) line.replace(at, 1, server.Join("ezkar"));
    // Exactly one matching line, so a message written twice fails too.
    EXPECT_EQ(Count(r.err, line), 1) << r.err;
  }
}

// A wrong mode or owner refuses the whole file with -1 and error 93. A fault inside the file costs
// just that entry and the result stays 0: one unknown name drops the whole user list, and an ezkar
// without the setuid bit drops the key but keeps the old key and its expiry.
const SudoCase kSudoCases[] = {
    {"all_taken", kFull, 0600, kAdmin, 04750, 0, 0, "k1", "adm1 adm2", "k0", "2030-01-31", ""},
    {"mode_0640", kFull, 0640, kAdmin, 04750, -1, 93, "(null)", "(null)", "(null)", "(null)",
     "readConfDirSudoers: @ must only be readable by the QRT primary administrator"},
    {"owned_by_root", kFull, 0600, 0, 04750, -1, 93, "(null)", "(null)", "(null)", "(null)",
     "must only be readable by the QRT primary administrator"},
    {"no_file", nullptr, 0, 0, 04750, 0, 0, "(null)", "(null)", "(null)", "(null)", ""},
    {"unknown_key", "QRT_OTHER=1\nQRT_EZKAR_OLDKEY=k0\n", 0600, kAdmin, 04750, 0, 0, "(null)", "(null)", "k0",
     "(null)", "readConfDirSudoers: File @ at line 1: parameter <QRT_OTHER> is not valid; Ignoring..."},
    {"bad_line", "QRT_EZKAR_OLDKEY = k0\nQRT_EZKAR_OLDKEY=k2\n", 0600, kAdmin, 04750, 0, 0, "(null)", "(null)", "k2",
     "(null)", "readConfDirSudoers: File @ at line 1: format error; Ignoring..."},
    {"not_an_admin", "QRB_IMPERSONATION_USERS=\"adm1 eve\"\n", 0600, kAdmin, 04750, 0, 0, "(null)", "(null)",
     "(null)", "(null)",
     "readConfDirSudoers: Only valid QRT administrators can be specified for QRB_IMPERSONATION_USERS in @; "
     "Ignoring..."},
    {"ezkar_not_setuid", kFull, 0600, kAdmin, 0755, 0, 0, "(null)", "adm1 adm2", "k0", "2030-01-31",
     "readConfDirSudoers: # must be owned by the QRT primary administrator and have the setuid bit when "
     "QRT_EZKAR_KEY is configured in @; ignored"},
    {"no_ezkar", kFull, 0600, kAdmin, 0, 0, 0, "(null)", "adm1 adm2", "k0", "2030-01-31",
     "readConfDirSudoers: stat(#) failed, No such file or directory."},
    {"bad_expiry", "QRT_EZKAR_OLDKEY_EXPIRY=2030-01-31x\n", 0600, kAdmin, 04750, 0, 0, "(null)", "(null)",
     "(null)", "(null)", "readConfDirSudoers: invalid value <2030-01-31x> for QRT_EZKAR_OLDKEY_EXPIRY in @; Ignoring..."},
    {"empty_value_ignored", "QRT_EZKAR_OLDKEY=\n", 0600, kAdmin, 04750, 0, 0, "(null)", "(null)", "(null)",
     "(null)", ""},
};

INSTANTIATE_TEST_SUITE_P(Files, ConfDirSudoers, ::testing::ValuesIn(kSudoCases),
                         confenv::CaseName<SudoCase>);

// Each case breaks one condition for reading the file: the user is root, the daemons don't run as
// administrator, or a key is already set.
TEST(ConfDirSudoersPreconditions, NothingReadUnlessTheDaemonsRunAsAdministrator) {
  CONFENV_NEEDS_ROOT();
  TempDir conf;
  // A mode that would be refused with -1 if the file were examined. The expected 0 therefore shows
  // that it was passed over, not read and found good.
  Put(conf.Join("qrt.sudoers"), "QRT_EZKAR_OLDKEY=k0\n", 0666, kAdmin);
  struct Case {
    const char* name;
    int uid;
    const char* runAsAdmin;
    const char* etcKey;
  };
  for (const Case& k : {Case{"root", 0, "y", nullptr}, Case{"not_admin_mode", static_cast<int>(kAdmin), nullptr, nullptr},
                        Case{"etc_key", static_cast<int>(kAdmin), "y", "etc"}}) {
    SCOPED_TRACE(k.name);
    EXPECT_CHILD_PASSED(InChild([&] {
      setConfParam("QRT_CONFDIR", conf.path().c_str());
      if (k.runAsAdmin) setConfParam("QRT_DAEMONS_RUN_AS_ADMIN", k.runAsAdmin);
      // Puts a key into the same table the function fills, as if it had been configured earlier;
      // the directory's file must then be left alone.
      if (k.etcKey) setConfEnv("QRT_EZKAR_KEY", k.etcKey, sudoParams_);
      EXPECT_EQ(readConfDirSudoers(1, k.uid, nullptr, 0), 0);
      EXPECT_EQ(sudoParams_[SP_QRT_EZKAR_OLDKEY].paramValue, nullptr);
    }));
  }
}

// Refusal here means -1 and error 93, as for a wrong owner or mode, and not the 0 that a missing
// file gives.
TEST(ConfDirSudoersPreconditions, UnsafeKindsAndPathsAreRefused) {
  CONFENV_NEEDS_ROOT();
  TempDir conf;
  // A directory, a FIFO nobody writes to (a blocking open would hang), and a
  // directory name too long for the path.
  TempDir dir, fifo;
  ::mkdir(dir.Join("qrt.sudoers").c_str(), 0700);
  ::chown(dir.Join("qrt.sudoers").c_str(), kAdmin, 0);
  ::mkfifo(fifo.Join("qrt.sudoers").c_str(), 0600);
  ::chown(fifo.Join("qrt.sudoers").c_str(), kAdmin, 0);
  // This directory is never created. A file that is merely missing would give 0, so the expected
  // -1 comes from the length of the path.
  const std::string longDir = conf.path() + "/" + std::string(250, 'd');
  for (const std::string& d : {dir.path(), fifo.path(), longDir}) {
    // Cut to 40 characters so that the long path doesn't flood the failure output.
    SCOPED_TRACE(d.substr(0, 40));
    // Runs under a time limit, so that an open that blocks on the FIFO ends as a failed child
    // instead of holding up the whole test run.
    ovxtest::ChildResult r = ovxtest::RunChildWithin(60, [&] {
      confenv::LogToStderr();
      setConfParam("QRT_CONFDIR", d.c_str());
      // In upper case here and in lower case in the tests above; both must switch the reading on.
      setConfParam("QRT_DAEMONS_RUN_AS_ADMIN", "Y");
      EXPECT_EQ(readConfDirSudoers(0, kAdmin, nullptr, 0), -1);
      EXPECT_EQ(qrerrno, 93);
      // Passes the outcome of the checks back to the parent, which can't see failures recorded in
      // the child's memory.
      return confenv::Verdict();
    });
    EXPECT_CHILD_PASSED(r);
  }
}

}  // namespace
