// hexdump, a diagnostic aid that no plug-in operation uses.
#include <stdio.h>

#include "utils.h"

extern "C" void hexdump(const unsigned char* buf, unsigned int len) {
  for (unsigned int k = 0; k < len; ++k) {
    printf("%.2X ", buf[k]);
    if (k % 20 == 19) putchar('\n');
  }
  if (len % 20 != 0) putchar('\n');
}
