// Stand-in: the session and credential operations are not built yet; until
// they are, they report SEC_ERR.
#include "sec_ovx_internal.h"

extern "C" {

int my_encrypt(sec_context_t, const char*, int, char**, int*) { return SEC_ERR; }
int decrypt(sec_context_t, const char*, int, char**, int*) { return SEC_ERR; }
int sign(sec_context_t, const char*, int, char**, int*) { return SEC_ERR; }
int verify(sec_context_t, const char*, int, const char*, int) { return SEC_ERR; }
int get_cred(sec_context_t, char**, int*) { return SEC_ERR; }
int set_cred(sec_context_t, const char*, int) { return SEC_ERR; }
int save_cred(sec_context_t) { return SEC_ERR; }
int read_cred(sec_context_t) { return SEC_ERR; }
int remove_cred(sec_context_t) { return SEC_ERR; }
int clear_cred(sec_context_t) { return SEC_ERR; }

}  // extern "C"
