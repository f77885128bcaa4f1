// Stand-in: the handshake steps (client_start, client_step, server_start) are
// not built yet; until they are, the handshake fails.
#include "sec_ovx_internal.h"

extern "C" {

int client_start(sec_context_t, char**, int*) { return SEC_AUTH_FAILED; }
int client_step(sec_context_t, const char*, int, char**, int*) { return SEC_AUTH_FAILED; }
int server_start(sec_context_t, const char*, int, char**, int*) { return SEC_AUTH_FAILED; }

}  // extern "C"
