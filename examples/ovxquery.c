/* ovxquery: asks the cluster-information daemon what a user's first
 * command asks: the cluster's name and the master host's name, and prints
 * them. The configuration comes from qrt.conf as for every program of the
 * product (QRT_ENVDIR names its folder).
 *
 * It is built as a program outside the tree is: the installed headers and
 * -lovxdefault only, in plain C. */
#include <stdio.h>

#include <ovx/base.h>
#include <ovx/vaqout.h>

int main(void) {
  char *cluster;
  char *master;
  if (initenv_(NULL, NULL) < 0) {
    qr_perror("initenv_");
    return 1;
  }
  cluster = qr_getclustername();
  if (cluster == NULL) {
    qr_perror("qr_getclustername");
    return 1;
  }
  printf("My cluster name is %s\n", cluster);
  master = qr_getmastername();
  if (master == NULL) {
    qr_perror("qr_getmastername");
    return 1;
  }
  printf("My master name is %s\n", master);
  return 0;
}
