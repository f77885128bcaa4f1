// The plug-in's entry points, operation table and context record, driven
// through the test host the way the product's framework drives them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sec_ovx_internal.h"
#include "support.h"
#include "test_host.h"

namespace {

using ovxtest::HostContext;
using ovxtest::TempDir;
using ovxtest::TestHost;

// A table whose every host-owned slot a test can recognise as untouched.
sec_plugin_t HostFilledTable() {
  // Slots not filled below stay null, so a later non-null check proves the plug-in wrote them, and
  // a null one proves it did not. The small integers are only compared, never called.
  sec_plugin_t p;
  std::memset(&p, 0, sizeof p);
  // Any version other than the 2 that InitializeExt writes would do; it lets a test tell a kept
  // value from a written one.
  p.pluginver = 77;
  // These two start non-null because both entry points must clear them. A null seen afterwards is
  // then the plug-in's work and not left over from the memset.
  p.get_users = reinterpret_cast<decltype(p.get_users)>(0x99);
  p.is_user = reinterpret_cast<decltype(p.is_user)>(0x98);
  p.add_user = reinterpret_cast<decltype(p.add_user)>(0x101);
  p.del_user = reinterpret_cast<decltype(p.del_user)>(0x102);
  p.modify_user = reinterpret_cast<decltype(p.modify_user)>(0x103);
  p.is_group = reinterpret_cast<decltype(p.is_group)>(0x104);
  p.is_groupmember = reinterpret_cast<decltype(p.is_groupmember)>(0x105);
  p.group_get_users = reinterpret_cast<decltype(p.group_get_users)>(0x106);
  p.user_get_groups = reinterpret_cast<decltype(p.user_get_groups)>(0x107);
  p.get_groups = reinterpret_cast<decltype(p.get_groups)>(0x108);
  return p;
}

// UserSlots lists the eight user and group slots as numbers.
std::vector<uintptr_t> UserSlots(const sec_plugin_t& p) {
  // The order must match kHostSlots, since the tests compare the two vectors position by position.
  return {reinterpret_cast<uintptr_t>(p.add_user),        reinterpret_cast<uintptr_t>(p.del_user),
          reinterpret_cast<uintptr_t>(p.modify_user),     reinterpret_cast<uintptr_t>(p.is_group),
          reinterpret_cast<uintptr_t>(p.is_groupmember),  reinterpret_cast<uintptr_t>(p.group_get_users),
          reinterpret_cast<uintptr_t>(p.user_get_groups), reinterpret_cast<uintptr_t>(p.get_groups)};
}

// The same numbers HostFilledTable stores, in UserSlots order. 0x99 and 0x98 are left out because
// get_users and is_user are cleared whichever entry point runs.
const std::vector<uintptr_t> kHostSlots = {0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108};

TEST(PluginInit, NullTableGivesNoPluginAndChangesNothing) {
  TestHost host;
  EXPECT_EQ(host.Initialize("/nowhere", nullptr), SEC_ERR_NOPLUGIN);
  EXPECT_EQ(host.InitializeExt(2, "/nowhere", nullptr), SEC_ERR_NOPLUGIN);
  // A count of zero shows that the directory is not copied before the table pointer is checked;
  // such a copy would have no owner.
  EXPECT_EQ(host.allocations(), 0);
}

TEST(PluginInit, FillsTheTableAndKeepsTheHostsSlots) {
  TestHost host;
  sec_plugin_t p = HostFilledTable();
  // A null parameter leaves nothing to copy, so the count checked at the end covers the name
  // alone.
  ASSERT_EQ(host.Initialize(nullptr, &p), SEC_OK);
  EXPECT_STREQ(p.name, "ovxdefault");
  EXPECT_EQ(p.get_users, nullptr);
  EXPECT_EQ(p.is_user, nullptr);
  // Plain initialisation leaves the host's version and its eight slots alone, unlike InitializeExt
  // in the next test.
  EXPECT_EQ(p.pluginver, 77);
  EXPECT_EQ(UserSlots(p), kHostSlots);
  for (auto op : {reinterpret_cast<void*>(p.finalize), reinterpret_cast<void*>(p.client_initialize),
                  reinterpret_cast<void*>(p.client_start), reinterpret_cast<void*>(p.server_step),
                  reinterpret_cast<void*>(p.encrypt), reinterpret_cast<void*>(p.clear_cred),
                  reinterpret_cast<void*>(p.failreason), reinterpret_cast<void*>(p.authtokentype)}) {
    EXPECT_NE(op, nullptr);
  }
  // The name was copied through the host's strdup slot.
  EXPECT_EQ(host.allocations(), 1);
  // The caller owns the name and must release it through the same host's free slot.
  host.funcs()->free(p.name);
}

TEST(PluginInit, ExtSetsVersionAndClearsUserSlotsFromFrameworkTwo) {
  struct Case {
    int fw;
    bool cleared;
  };
  // The switch lies between 1 and 2. A fresh host and table for each value keep one round from
  // hiding what the next one does.
  for (Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true}}) {
    SCOPED_TRACE(c.fw);
    TestHost host;
    sec_plugin_t p = HostFilledTable();
    ASSERT_EQ(host.InitializeExt(c.fw, nullptr, &p), SEC_OK);
    // The version is 2 in all four rounds, including framework 0 and 3, so it is not an echo of
    // the argument.
    EXPECT_EQ(p.pluginver, 2);
    EXPECT_EQ(UserSlots(p), c.cleared ? std::vector<uintptr_t>(8, 0) : kHostSlots);
    EXPECT_EQ(p.get_users, nullptr);
    EXPECT_EQ(p.is_user, nullptr);
    host.funcs()->free(p.name);
  }
}

// The parameter string, read white-box from the module's own state.
TEST(PluginInit, ParameterStringGivesDirectoryAndWindow) {
  struct Case {
    const char* param;
    const char* dir;
    int seconds;
  };
  // The number after the first comma is minutes, stored as seconds: 30 gives 1800, and "15x" gives
  // 900 because trailing text is dropped. Zero, a negative or no number falls back to 36000, as
  // does ",3" after the first comma in "/d,,3". A huge value is capped at 35791394 minutes, or
  // 2147483640 seconds, the largest multiple of 60 that fits a 32-bit int.
  const Case cases[] = {
      {"/d", "/d", 36000},     {"/d,30", "/d", 1800},   {"/d,0", "/d", 36000},
      {"/d,-5", "/d", 36000},  {"/d,x", "/d", 36000},   {"/d,15x", "/d", 900},
      {"/d, +2", "/d", 120},   {"/d,,3", "/d", 36000},  {nullptr, nullptr, 36000},
      {"/d,99999999999", "/d", 2147483640},
  };
  // One host serves all cases with no finalize between them, so each initialisation must release
  // the directory copy of the one before. The null case follows "/d" and so also shows that an old
  // directory is dropped.
  TestHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param != nullptr ? c.param : "(null)");
    sec_plugin_t p = {};
    // Called directly and not through host.Initialize, because myparam and valid_period are read
    // from this binary's own copy of the module.
    ASSERT_EQ(sec_plugin_initialize(host.funcs(), c.param, &p), SEC_OK);
    if (c.dir == nullptr) {
      EXPECT_EQ(myparam, nullptr);
    } else {
      EXPECT_STREQ(myparam, c.dir);
    }
    EXPECT_EQ(valid_period, c.seconds);
    host.funcs()->free(p.name);
  }
  finalize();
  EXPECT_EQ(myparam, nullptr);
  // Every copy of every initialisation was released.
  EXPECT_EQ(host.allocations(), host.releases());
}

TEST(PluginInit, FailedParameterCopyGivesNoMemoryAndNoTable) {
  TestHost host;
  // The next host allocation fails. The parameter is copied before the name is set or any
  // operation is filled in, so the table has neither afterwards.
  host.FailAllocationAt(1);
  sec_plugin_t p = HostFilledTable();
  EXPECT_EQ(host.Initialize("/d,5", &p), SEC_ERR_NOMEM);
  EXPECT_EQ(p.name, nullptr);
  EXPECT_EQ(p.client_initialize, nullptr);
}

TEST(PluginContext, CreatedAndReleasedWithBalancedAllocations) {
  // The host's free slot may be null in one of these modes. The plug-in must then use the C
  // library's allocator, which is why the name is released with std::free in that case.
  for (auto mode : {TestHost::Alloc::kNull, TestHost::Alloc::kCounting}) {
    TestHost host(mode);
    sec_plugin_t p = {};
    TempDir dir;
    // server_initialize refuses to run without a regular users.xml in the directory, so the file
    // must exist before the server context is set up.
    dir.Write("users.xml", "<Users/>");
    ASSERT_EQ(host.Initialize(dir.path().c_str(), &p), SEC_OK);
    HostContext* client = host.NewContext();
    HostContext* server = host.NewContext();
    ASSERT_EQ(p.client_initialize(client), SEC_OK);
    ASSERT_EQ(p.server_initialize(server), SEC_OK);
    ASSERT_NE(client->plugindata, nullptr);
    EXPECT_EQ(static_cast<default_data_t*>(client->plugindata)->bits, DATA_CLIENT);
    EXPECT_EQ(static_cast<default_data_t*>(server->plugindata)->bits, DATA_SERVER);

    char* user = nullptr;
    int value = -1;
    // A record without a user answers SEC_ERR_NOUSER. That differs from the SEC_ERR given when the
    // record cannot be looked up at all.
    EXPECT_EQ(p.get_localuser(client, &user), SEC_ERR_NOUSER);
    EXPECT_EQ(p.get_localuser(server, &user), SEC_ERR_NOUSER);
    EXPECT_EQ(p.get_remoteuser(client, &user), SEC_ERR_NOUSER);
    EXPECT_EQ(p.failreason(client, &value), SEC_OK);
    EXPECT_EQ(value, SEC_REASON_NONE);
    EXPECT_EQ(p.authtokentype(server, &value), SEC_OK);
    EXPECT_EQ(value, 0);

    EXPECT_EQ(p.client_finalize(client), SEC_OK);
    EXPECT_EQ(p.server_finalize(server), SEC_OK);
    // Finishing must detach the record as well as free it, or the context would keep a dangling
    // pointer.
    EXPECT_EQ(client->plugindata, nullptr);
    EXPECT_EQ(server->plugindata, nullptr);
    if (host.funcs()->free != nullptr) {
      host.funcs()->free(p.name);
    } else {
      std::free(p.name);
    }
    // The directory copy is held until finalize, so the counts can only balance after this call.
    EXPECT_EQ(p.finalize(), SEC_OK);
    EXPECT_EQ(host.allocations(), host.releases());
  }
}

TEST(PluginContext, HostFailuresAreReportedAndNothingLeaks) {
  TestHost host;
  sec_plugin_t p = {};
  ASSERT_EQ(host.Initialize(nullptr, &p), SEC_OK);
  // The name is already allocated here; subtracting this count isolates what client_initialize
  // allocates.
  long before = host.allocations();

  HostContext* attach_fails = host.NewContext();
  // The record is allocated first and then attached through the host. When attaching fails the
  // plug-in still owns the record and has to free it itself.
  attach_fails->fail_set = true;
  EXPECT_EQ(p.client_initialize(attach_fails), SEC_ERR);
  EXPECT_EQ(attach_fails->plugindata, nullptr);
  EXPECT_EQ(host.allocations() - before, 1);  // the record, released again
  EXPECT_EQ(host.allocations(), host.releases() + 1);  // + the name

  HostContext* no_memory = host.NewContext();
  // Running out of memory has its own status, distinct from the SEC_ERR of a refused attach.
  host.FailAllocationAt(1);
  EXPECT_EQ(p.client_initialize(no_memory), SEC_ERR_NOMEM);

  // A context that never got a record finishes cleanly; one whose look-up
  // fails reports the failure and keeps its record.
  HostContext* never = host.NewContext();
  EXPECT_EQ(p.client_finalize(never), SEC_OK);
  HostContext* lookup_fails = host.NewContext();
  ASSERT_EQ(p.client_initialize(lookup_fails), SEC_OK);
  lookup_fails->fail_get = true;
  // Left unset on purpose: the calls below are expected to fail, so neither variable is read.
  int value;
  char* user;
  EXPECT_EQ(p.client_finalize(lookup_fails), SEC_ERR);
  EXPECT_EQ(p.failreason(lookup_fails, &value), SEC_ERR);
  EXPECT_EQ(p.get_localuser(lookup_fails, &user), SEC_ERR);
  EXPECT_EQ(p.authtokentype(lookup_fails, &value), SEC_ERR);
  lookup_fails->fail_get = false;
  // Now the look-up works but detaching fails. The record must stay allocated while the context
  // still points to it, and a later finalize has to be able to release it.
  lookup_fails->fail_set = true;
  EXPECT_EQ(p.client_finalize(lookup_fails), SEC_ERR);
  EXPECT_NE(lookup_fails->plugindata, nullptr);
  lookup_fails->fail_set = false;
  EXPECT_EQ(p.client_finalize(lookup_fails), SEC_OK);
  host.funcs()->free(p.name);
  // Balanced counts show that the retried finalize released the record that the two failed ones
  // had kept.
  EXPECT_EQ(host.allocations(), host.releases());
}

TEST(PluginContext, ServerNeedsARegularUsersFile) {
  TestHost host;
  TempDir empty, with_dir, with_file;
  ::mkdir(with_dir.Join("users.xml").c_str(), 0755);
  with_file.Write("users.xml", "<Users/>");
  struct Case {
    const char* param;
    int status;
  };
  // The four cases are no directory at all, a directory without users.xml, one where users.xml is
  // itself a directory, and one with a regular file. Only the last is accepted.
  const Case cases[] = {
      {nullptr, SEC_ERR},
      {empty.path().c_str(), SEC_ERR},
      {with_dir.path().c_str(), SEC_ERR},
      {with_file.path().c_str(), SEC_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param != nullptr ? c.param : "(null)");
    sec_plugin_t p = {};
    ASSERT_EQ(host.Initialize(c.param, &p), SEC_OK);
    HostContext* ctx = host.NewContext();
    EXPECT_EQ(p.server_initialize(ctx), c.status);
    // The record and the status go together: a refused context must not be left with a half-made
    // record.
    EXPECT_EQ(ctx->plugindata != nullptr, c.status == SEC_OK);
    // Also called after a failed initialisation, where there is no record to release.
    p.server_finalize(ctx);
    host.funcs()->free(p.name);
  }
}

TEST(PluginContext, ServerStepAlwaysFailsAndWithdrawsAuthentication) {
  TestHost host;
  TempDir dir;
  dir.Write("users.xml", "<Users/>");
  sec_plugin_t p = {};
  ASSERT_EQ(host.Initialize(dir.path().c_str(), &p), SEC_OK);
  HostContext* ctx = host.NewContext();
  ASSERT_EQ(p.server_initialize(ctx), SEC_OK);
  auto* rec = static_cast<default_data_t*>(ctx->plugindata);
  // Both flags are set by hand so that the refused step has an authentication to withdraw. The key
  // flag must survive it.
  rec->bits |= DATA_AUTHENTICATED | DATA_SKEY;

  char* out = nullptr;
  int outlen = 0;
  EXPECT_EQ(p.server_step(ctx, "x", 1, &out, &outlen), SEC_AUTH_FAILED);
  // The length is asserted first because the next line reads the first byte of the reply.
  ASSERT_EQ(outlen, 1);
  EXPECT_EQ(out[0], 'F');
  EXPECT_EQ(rec->bits & DATA_AUTHENTICATED, 0);
  EXPECT_NE(rec->bits & DATA_SKEY, 0);

  // Without a record the answer is the same.
  HostContext* bare = host.NewContext();
  // Cleared so that the reply checked below must come from this second call.
  out = nullptr;
  EXPECT_EQ(p.server_step(bare, nullptr, 0, &out, &outlen), SEC_AUTH_FAILED);
  EXPECT_EQ(out[0], 'F');
  p.server_finalize(ctx);
  host.funcs()->free(p.name);
}

TEST(PluginRecord, AdjustDatablockGrowsOnlyWhenNeeded) {
  TestHost host;
  sec_plugin_t p = {};
  // The functions below are called in this binary's own copy of the module, so that copy must be
  // the one given the host's allocator.
  ASSERT_EQ(sec_plugin_initialize(host.funcs(), nullptr, &p), SEC_OK);
  datablock_t b = {nullptr, 0};
  // The result is the block's capacity, not the size asked for: a request for 50 still answers 100
  // and keeps the same buffer. A failed growth returns -1 and leaves the old block and length
  // intact, so the caller still owns it.
  EXPECT_EQ(adjust_datablock(&b, 100), 100);
  char* first = b.data;
  EXPECT_EQ(adjust_datablock(&b, 50), 100);
  EXPECT_EQ(b.data, first);
  host.FailAllocationAt(1);
  EXPECT_EQ(adjust_datablock(&b, 200), -1);
  EXPECT_EQ(b.data, first);
  EXPECT_EQ(b.len, 100u);

  default_data_t* d = data_new(DATA_CLIENT);
  ASSERT_NE(d, nullptr);
  // The record takes over b's buffer. data_del frees it together with the internal block, so b
  // must not be freed separately.
  d->credential = b;
  ASSERT_EQ(adjust_datablock(&d->internal, 10), 10);
  data_del(d);
  // A null record is accepted and ignored.
  data_del(nullptr);
  host.funcs()->free(p.name);
  EXPECT_EQ(host.allocations(), host.releases());
}

}  // namespace
