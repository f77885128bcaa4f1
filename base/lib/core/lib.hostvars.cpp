// lib.hostvars.cpp: variables the host program sets for the base library.
#include "lib.hostvars.h"

char rootuid_ = 0;
int cli_zews_fd[2] = {-1, -1};
