// ovxhost: a small host that loads libovxdefault.so the way the product's
// plug-in framework does, sets up an installation in a scratch directory
// (key file, ovx.conf, users.xml), and runs one authentication from a client
// context to a server context, asking for a credential.
//
//   ovxhost [path/to/libovxdefault.so]
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "secplugin.h"

namespace {

using InitExt = int (*)(int, const sec_utility_funcs_t*, const char*, sec_plugin_t*);
using GetEncKey = int (*)(const char*, unsigned char*, char*);
using Seal = int (*)(const unsigned char*, unsigned int, unsigned char**, unsigned int*, const unsigned char*);
using B64 = int (*)(char*, const unsigned char*, unsigned int);
using RandBytes = int (*)(unsigned char*, unsigned int);

// One connection as the host keeps it: the plug-in's record and what the
// callbacks answer.
struct Connection {
  // Null until the plug-in stores its state through SetData; GetData hands the same pointer back
  // on later calls. The host never allocates or frees it.
  void* record = nullptr;
  // Keyed by callback id. An id without an entry makes Callback fail, which is how a connection
  // declares that it has nothing to offer.
  std::map<int, std::string> answers;
};

// The context is opaque to the plug-in. main passes the address of a Connection in every call, so
// the cast back holds only as long as that stays true.
int GetData(sec_context_t ctx, void** data) {
  *data = static_cast<Connection*>(ctx)->record;
  return 0;
}
int SetData(sec_context_t ctx, void* data) {
  static_cast<Connection*>(ctx)->record = data;
  return 0;
}
// The context itself serves as the callbacks handle, which is why Callback can cast its first
// argument to a Connection.
int GetCallbacks(sec_context_t ctx, void** callbacks) {
  *callbacks = ctx;
  return 0;
}
// The plug-in owns the block afterwards and releases it with free().
int Callback(void* callbacks, int id, void** data, int* len) {
  auto& answers = static_cast<Connection*>(callbacks)->answers;
  auto it = answers.find(id);
  // For an unknown id data and len stay untouched, so the caller must look at the result first.
  // For a known one the length leaves out the NUL: "alice" gives 5.
  if (it == answers.end()) return -1;
  *data = strdup(it->second.c_str());
  *len = static_cast<int>(it->second.size());
  return *data != nullptr ? 0 : -1;
}

// The result of fclose counts because buffered text may reach the disk only there. chmod sets the
// exact mode whatever the umask is, and it runs even after a failed close.
bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs(text.c_str(), f);
  bool ok = std::fclose(f) == 0;
  return chmod(path.c_str(), mode) == 0 && ok;
}

const char* StatusName(int rc) {
  switch (rc) {
    case SEC_OK: return "SEC_OK";
    case SEC_AUTH_DONE: return "SEC_AUTH_DONE";
    case SEC_CONTINUE: return "SEC_CONTINUE";
    case SEC_AUTH_FAILED: return "SEC_AUTH_FAILED";
    case SEC_ERR_BADREPLY: return "SEC_ERR_BADREPLY";
    default: return "error";
  }
}

// Two digits for each byte, high half first: 0x3a becomes "3a", so a 16-byte key becomes 32
// characters.
std::string Hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace

// Failures to load, seal or initialize end the run at once; later results are printed and the run
// goes on. The exit status is 0 only if both the password exchange and the one from the saved
// credential reach SEC_AUTH_DONE.
int main(int argc, char** argv) {
  const char* lib = argc > 1 ? argv[1] : OVX_LIBRARY_PATH;
  // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL keeps
  // the library's symbols out of the global scope, so the entry points are fetched by name.
  void* handle = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "ovxhost: %s\n", dlerror());
    return 1;
  }
  // dlsym returns untyped pointers and the compiler cannot check these casts, so the aliases above
  // must be kept equal to the library's own signatures.
  auto init = reinterpret_cast<InitExt>(dlsym(handle, "sec_plugin_initialize_ext"));
  auto getkey = reinterpret_cast<GetEncKey>(dlsym(handle, "getenckey"));
  auto seal = reinterpret_cast<Seal>(dlsym(handle, "aes_cbc_encrypt"));
  auto b64 = reinterpret_cast<B64>(dlsym(handle, "s_b64_encode"));
  auto randbytes = reinterpret_cast<RandBytes>(dlsym(handle, "randbytes"));
  if (init == nullptr || getkey == nullptr || seal == nullptr || b64 == nullptr || randbytes == nullptr) {
    std::fprintf(stderr, "ovxhost: entry points missing\n");
    return 1;
  }

  // An installation in a scratch directory: a fresh key file, the ovx.conf
  // that names it, and users.xml with alice's password sealed under the key.
  char dir_template[] = "/tmp/ovxhost.XXXXXX";
  // mkdtemp fills in the X characters in place and returns the same array, so dir is valid for as
  // long as dir_template is.
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) {
    std::perror("ovxhost: mkdtemp");
    return 1;
  }
  std::string d = dir;
  unsigned char userdb_key[16];
  randbytes(userdb_key, sizeof userdb_key);
  const char* password = "alice-secret";
  unsigned char* sealed = nullptr;
  unsigned int sealed_len = 0;
  // The length is that of the text without its NUL, 12 bytes here. The sealed block comes back on
  // the heap and is freed once it has been encoded.
  if (seal(reinterpret_cast<const unsigned char*>(password), std::strlen(password), &sealed, &sealed_len,
           userdb_key) != 0) {
    std::fprintf(stderr, "ovxhost: cannot seal the password\n");
    return 1;
  }
  // Base64 makes 4 characters from each 3 bytes begun: 32 sealed bytes give 4 * (34 / 3) = 44.
  std::string sealed_text(4 * ((sealed_len + 2) / 3), '\0');
  b64(sealed_text.data(), sealed, sealed_len);
  std::free(sealed);
  WriteFile(d + "/ovx.key", Hex(userdb_key, sizeof userdb_key) + "\n", 0600);
  // Unlike a plain memset of an array that is not read again, this call is not optimized away.
  explicit_bzero(userdb_key, sizeof userdb_key);
  WriteFile(d + "/ovx.conf", "# written by ovxhost\nOVX_KEYFILE=" + d + "/ovx.key\n", 0644);
  WriteFile(d + "/users.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<UserDatabase xmlns=\"http://schemas.ovxdefault.org/ovx/2005/05/schema\">\n"
            "  <UserList>\n"
            "    <UserEntry>\n"
            "      <User>alice</User>\n"
            "      <Password>" +
                sealed_text +
                "</Password>\n"
                "    </UserEntry>\n"
                "  </UserList>\n"
                "</UserDatabase>\n",
            0600);
  std::printf("installation in %s: ovx.key, ovx.conf, users.xml (user alice)\n", dir);
  // Set before init and getkey run, so that both see the scratch directory in their environment.
  setenv("OVX_CONFDIR", dir, 1);

  // The empty initializer leaves every callback not assigned below null.
  sec_utility_funcs_t funcs = {};
  funcs.callcallback = Callback;
  funcs.ctx_getplugindata = GetData;
  funcs.ctx_getcallbacks = GetCallbacks;
  funcs.ctx_setplugindata = SetData;
  sec_plugin_t plugin = {};
  std::string param = d + ",30";
  int rc = init(2, &funcs, param.c_str(), &plugin);
  std::printf("sec_plugin_initialize_ext(2, \"%s\"): %d\n", param.c_str(), rc);
  if (rc != SEC_OK) return 1;
  std::printf("plug-in name: %s, pluginver: %d\n", plugin.name, plugin.pluginver);
  unsigned char key[16];
  // Starts empty, so the line printed below shows a message only when getkey has written one.
  char msg[2048] = "";
  rc = getkey(nullptr, key, msg);
  std::printf("key from %s/ovx.key: %s%s%s\n", dir, rc == 0 ? "loaded" : "not loaded", *msg ? ": " : "", msg);
  explicit_bzero(key, sizeof key);

  Connection client;
  // The server gets no answers at all, so any callback made on its connection returns -1.
  client.answers = {{SEC_CB_USERNAME, "alice"}, {SEC_CB_PASSWORD, password}, {SEC_CB_CREDTTL, "60"}};
  Connection server;
  std::printf("client_initialize: %d\n", plugin.client_initialize(&client));
  std::printf("server_initialize: %d\n", plugin.server_initialize(&server));

  char* token = nullptr;
  int token_len = 0;
  rc = plugin.client_start(&client, &token, &token_len);
  std::printf("client_start: %d (%s), token of %d bytes, credential lifetime 60 minutes\n", rc, StatusName(rc),
              token_len);
  char* reply = nullptr;
  int reply_len = 0;
  // Stays a failure if client_start does not ask to continue, and the exit status then reports it.
  int step = SEC_AUTH_FAILED;
  if (rc == SEC_CONTINUE) {
    rc = plugin.server_start(&server, token, token_len, &reply, &reply_len);
    std::printf("server_start: %d (%s), reply \"%c\"%s, %d bytes\n", rc, StatusName(rc), reply_len > 0 ? reply[0] : '?',
                reply_len > 1 ? " with a CredentialToken" : "", reply_len);
    // The client is given the reply even when server_start failed. It gets no place for a further
    // token, so the exchange is one token and one reply.
    step = plugin.client_step(&client, reply, reply_len, nullptr, nullptr);
    std::printf("client_step: %d (%s)\n", step, StatusName(step));
  }
  char* user = nullptr;
  std::printf("client's user: %s\n", plugin.get_localuser(&client, &user) == SEC_OK ? user : "(none)");
  int tokentype = 0;
  // Called ahead of the printf because the order in which arguments are evaluated is unspecified;
  // as an argument it could run after tokentype was read.
  plugin.authtokentype(&server, &tokentype);
  std::printf("server's remote user: %s (token type %d)\n",
              plugin.get_remoteuser(&server, &user) == SEC_OK ? user : "(none)", tokentype);
  int reason = -1;
  plugin.failreason(&client, &reason);
  std::printf("client's failure reason: %d\n", reason);
  // The records are read directly through the plug-in's own structure, so this program must be
  // built with the header that matches the loaded library.
  auto* c = static_cast<default_data_t*>(client.record);
  auto* s = static_cast<default_data_t*>(server.record);
  if (step == SEC_AUTH_DONE && c->credential.data != nullptr) {
    char when[64];
    struct tm tm;
    // The format writes "UTC" literally, so the time has to be broken down with gmtime_r and not
    // with localtime_r.
    gmtime_r(&c->cred_expire, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
    std::printf("credential: %u characters, expires %s\n", c->credential.len - 1, when);
  }
  if (c != nullptr && s != nullptr) {
    std::printf("both sides hold the same session key: %s\n", std::memcmp(c->skey, s->skey, 16) == 0 ? "yes" : "no");
  }

  // The session: what the client seals the server opens; what it signs the
  // server verifies.
  const std::string message = "hello from the client";
  char* sealed_msg = nullptr;
  int sealed_msg_len = 0;
  rc = plugin.encrypt(&client, message.data(), static_cast<int>(message.size()), &sealed_msg, &sealed_msg_len);
  std::printf("encrypt: %d (%s), %zu bytes sealed into %d\n", rc, StatusName(rc), message.size(), sealed_msg_len);
  char* opened = nullptr;
  int opened_len = 0;
  // The opened text is printed by its length, not as a C string. After a failure the length is 0
  // and the text empty, so opened is not read.
  if (rc == SEC_OK) {
    rc = plugin.decrypt(&server, sealed_msg, sealed_msg_len, &opened, &opened_len);
    std::printf("decrypt on the server: %d (%s), \"%.*s\"\n", rc, StatusName(rc), rc == SEC_OK ? opened_len : 0,
                rc == SEC_OK ? opened : "");
  }
  // Both pointers start null, so freeing them is also right when a call produced nothing.
  std::free(sealed_msg);
  std::free(opened);
  char* sig = nullptr;
  int sig_len = 0;
  rc = plugin.sign(&client, message.data(), static_cast<int>(message.size()), &sig, &sig_len);
  std::printf("sign: %d (%s), %d bytes\n", rc, StatusName(rc), sig_len);
  if (rc == SEC_OK) {
    rc = plugin.verify(&server, message.data(), static_cast<int>(message.size()), sig, sig_len);
    std::printf("verify on the server: %d (%s)\n", rc, StatusName(rc));
    // The signature covers the 21 bytes of message; this text has 22, so the verification is
    // expected to fail. The result is only printed and does not affect the exit status.
    std::string tampered = message + "!";
    rc = plugin.verify(&server, tampered.data(), static_cast<int>(tampered.size()), sig, sig_len);
    std::printf("verify of a changed message: %d (%s)\n", rc, StatusName(rc));
  }
  std::free(sig);

  // The credential cache, kept beside the installation for the demo.
  std::string cache = d + "/secovxcc";
  // save_cred, read_cred and remove_cred all run with this setting, so the second run looks where
  // the first one saved.
  setenv("OVXCC_FILE", cache.c_str(), 1);
  rc = plugin.save_cred(&client);
  std::printf("save_cred to %s: %d (%s)\n", cache.c_str(), rc, StatusName(rc));
  // The records in c and s are not used from here on; step keeps the outcome for the exit status.
  std::printf("client_finalize: %d\n", plugin.client_finalize(&client));
  std::printf("server_finalize: %d\n", plugin.server_finalize(&server));

  // A second run: no password this time, only the saved credential.
  Connection later;
  // Both connections are new and have no answers, so a request for a user name or password would
  // return -1 and the exchange rests on what read_cred loads.
  Connection server2;
  plugin.client_initialize(&later);
  plugin.server_initialize(&server2);
  rc = plugin.read_cred(&later);
  std::printf("read_cred: %d (%s)\n", rc, StatusName(rc));
  int second = SEC_AUTH_FAILED;
  // The order matters: client_start runs only after a credential was read, and the server only
  // when the client has a token to send.
  if (rc == SEC_OK && plugin.client_start(&later, &token, &token_len) == SEC_CONTINUE) {
    rc = plugin.server_start(&server2, token, token_len, &reply, &reply_len);
    second = plugin.client_step(&later, reply, reply_len, nullptr, nullptr);
    plugin.authtokentype(&server2, &tokentype);
    std::printf("second exchange from the credential: server %d (%s), client %d (%s), token type %d, user %s\n", rc,
                StatusName(rc), second, StatusName(second), tokentype,
                plugin.get_remoteuser(&server2, &user) == SEC_OK ? user : "(none)");
  }
  // The cache file lies in the scratch directory but is not in the list unlinked below, and rmdir
  // succeeds only on an empty directory, so it must be gone by then.
  std::printf("remove_cred: %d\n", plugin.remove_cred(&later));
  plugin.client_finalize(&later);
  plugin.server_finalize(&server2);
  // Comes after all four connections are finalized. The plug-in's name is released by the host,
  // after its last use.
  std::printf("finalize: %d\n", plugin.finalize());
  std::free(plugin.name);

  for (const char* f : {"/users.xml", "/ovx.key", "/ovx.conf"}) unlink((d + f).c_str());
  rmdir(dir);
  return step == SEC_AUTH_DONE && second == SEC_AUTH_DONE ? 0 : 1;
}
