/* ovxquery: asks the cluster-information daemon what a user's first
 * command asks: the cluster's name, the master host's name, two hosts, the
 * cluster's resources and where three tasks would run, and prints them. The
 * configuration comes from qrt.conf as for every program of the product
 * (QRT_ENVDIR names its folder).
 *
 * It is built as a program outside the tree is: the installed headers and
 * -lovxdefault only, in plain C. */
#include <stdio.h>

#include <ovx/base.h>
#include <ovx/lib.vaqhost.h>
#include <ovx/lib.vaqquery.h>
#include <ovx/vaqout.h>

int main(void) {
  char *cluster;
  char *master;
  char hosta[] = "hosta", hostb[] = "hostb";
  char *hostlist[2];
  hostInfo *hosts;
  int nhosts = 0, i, ntasks = 3;
  qrInfo *info;
  char **placed;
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
  hostlist[0] = hosta;
  hostlist[1] = hostb;
  hosts = qr_gethostinfo(NULL, &nhosts, hostlist, 2, 0);
  if (hosts == NULL) {
    qr_perror("qr_gethostinfo");
    return 1;
  }
  for (i = 0; i < nhosts; i++) {
    printf("Host %s: type %s, model %s, CPU factor %.2f, %d CPUs\n", hosts[i].hostName, hosts[i].hostType,
           hosts[i].hostModel, hosts[i].cpuFactor, hosts[i].maxCpus);
  }
  free4hostinfo();
  info = qr_info();
  if (info == NULL) {
    qr_perror("qr_info");
    return 1;
  }
  printf("Resources:");
  for (i = 0; i < info->nRes; i++) printf(" %s", info->resTable[i].name);
  printf("\n");
  placed = qr_placereq(NULL, &ntasks, 0, NULL);
  if (placed == NULL) {
    qr_perror("qr_placereq");
    return 1;
  }
  printf("Three tasks go to:");
  for (i = 0; i < ntasks; i++) printf(" %s", placed[i]);
  printf("\n");
  return 0;
}
