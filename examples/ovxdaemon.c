/* ovxdaemon: a small daemon-style program on the base library alone. It
 * reads its parameter file, opens its log, walks the file's logical lines,
 * splits its host list into words and expands the condensed names, then runs
 * a few rounds of its main loop until they are done or SIGTERM arrives.
 *
 *   ovxdaemon PARAMFILE
 *
 * It is built as a daemon outside the tree is: with the installed headers and
 * -lovxdefault only (pkg-config --cflags --libs ovxdefault), in plain C. */
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <ovx/base.h>

/* The daemon's settings: a table ended by a null name, whose values the
 * parameter reader fills with heap copies (null: not set). */
static config_param params[] = {
    {"DAEMON_LOG_MASK", NULL}, {"DAEMON_LOGDIR", NULL}, {"DAEMON_HOSTS", NULL},
    {"DAEMON_ROUNDS", NULL},   {NULL, NULL},
};
enum { P_LOG_MASK, P_LOGDIR, P_HOSTS, P_ROUNDS };

static volatile sig_atomic_t stopping = 0;

static void on_term(int sig) {
  (void)sig;
  stopping = 1;
}

/* walk_lines logs the logical lines of the file as the readers give them:
 * continuations joined, comments and blank lines dropped. */
static void walk_lines(const char *path) {
  FILE *fp = fopen(path, "r");
  int count = 0;
  char *line;
  if (fp == NULL) {
    qr_syslog(LOG_ERR, "%s: fopen(%s) failed: %m", __func__, path);
    return;
  }
  while ((line = getNextLineC_(fp, &count, 1)) != NULL)
    qr_syslog(LOG_DEBUG, "%s: up to line %d: <%s>", __func__, count, line);
  fclose(fp);
}

/* expand_hosts splits the host list into words and expands each condensed
 * name into the one list that the calls accumulate. */
static void expand_hosts(const char *hosts) {
  char *cursor = (char *)hosts;
  char *word;
  char **list = NULL;
  int count = 0, result = 0, i;
  while ((word = getNextWord_(&cursor)) != NULL) {
    list = expandCondensedHosts_ext(word, &count, INT_MAX, &result);
    if (list == NULL) {
      /* The list is gone with its names; the next word starts a new one. */
      qr_syslog(LOG_WARNING, "%s: host name <%s> skipped (%d): %M", __func__, word, result);
    }
  }
  qr_syslog(LOG_INFO, "%s: %d hosts", __func__, count);
  for (i = 0; i < count; ++i) {
    qr_syslog(LOG_INFO, "%s: host %d: %s", __func__, i + 1, list[i]);
    free(list[i]);
  }
  free(list);
}

int main(int argc, char **argv) {
  config_param *p;
  int rounds, round = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: %s PARAMFILE\n", argv[0]);
    return 2;
  }
  /* Bad lines are skipped and the first one reported; the good ones count. */
  if (readfileconfenv(params, NULL, argv[1], NULL) != 0) {
    if (errLineNum_ == 0) {
      fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], qr_sysmsg());
      return 1;
    }
    fprintf(stderr, "%s: %s, line %d: %s\n", argv[0], argv[1], errLineNum_, qr_sysmsg());
  }

  /* Without a log directory the lines go to standard error. */
  _qr_openlog("ovxdaemon", params[P_LOGDIR].paramValue, params[P_LOGDIR].paramValue == NULL,
              params[P_LOG_MASK].paramValue);
  qr_syslog(LOG_INFO, "%s: started with %s", __func__, argv[1]);
  walk_lines(argv[1]);
  if (params[P_HOSTS].paramValue != NULL) expand_hosts(params[P_HOSTS].paramValue);

  rounds = my_atoi(params[P_ROUNDS].paramValue, 1000, 0);
  if (rounds == INT_MAX) rounds = 3; /* unset or not a number from 1 to 999 */
  Signal_(SIGTERM, on_term);
  while (!stopping && round < rounds) {
    qr_syslog(LOG_INFO, "%s: round %d of %d", __func__, ++round, rounds);
    millisleep_(100);
  }
  qr_syslog(LOG_INFO, "%s: stopped after %d rounds", __func__, round);

  for (p = params; p->paramName != NULL; ++p) free(p->paramValue);
  free4words();
  return 0;
}
