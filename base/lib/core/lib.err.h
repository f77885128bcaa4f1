/* lib.err.h: the base library's error number, its codes and their texts.
 *
 * A failing base-library function returns -1 (or null, or a negative code)
 * and leaves the reason in qrerrno. The codes are part of the interface:
 * callers test them by number. */
#ifndef OVX_LIB_ERR_H
#define OVX_LIB_ERR_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* QR_ERROR_LIST: the one list of codes from which the constants, qr_errmsg
 * and the system-call flags are generated, in code order. E(code, name, kind,
 * default text) is a code; kind QR_SYSCALL marks codes that wrap a failed
 * operating-system call, whose text gets the system's error text appended.
 * G(code) is a number without a code, whose text is the generic "Error N". */
#define QR_PLAIN 0
#define QR_SYSCALL 1
#define QR_ERROR_LIST(E, G) \
  E(0, QRE_NO_ERR, QR_PLAIN, "Error 0") \
  E(1, QRE_XDR, QR_PLAIN, "XDR operation error") \
  E(2, QRE_MSGSYS, QR_SYSCALL, "Failed in sending/receiving a message") \
  E(3, QRE_BAD_ARGS, QR_PLAIN, "Bad arguments") \
  E(4, QRE_MASTR_UNKNW, QR_PLAIN, "Cannot locate master VAQ now, try later") \
  E(5, QRE_VAQ_DOWN, QR_PLAIN, "VAQ is down; try later") \
  E(6, QRE_VAQ_PROTOCOL, QR_PLAIN, "VAQ protocol error") \
  E(7, QRE_SOCK_SYS, QR_SYSCALL, "A socket operation has failed") \
  E(8, QRE_ACCEPT_SYS, QR_SYSCALL, "Failed in an accept system call") \
  E(9, QRE_BAD_TASKF, QR_PLAIN, "Bad QRT task configuration file format") \
  E(10, QRE_NO_HOSTS, QR_PLAIN, "Not enough host(s) currently eligible") \
  E(11, QRE_NO_ELHOST, QR_PLAIN, "No host is eligible") \
  E(12, QRE_TIME_OUT, QR_PLAIN, "Communication time out") \
  E(13, QRE_ZEWS_DOWN, QR_PLAIN, "Zews has not been started") \
  E(14, QRE_VAQ_DENIED, QR_PLAIN, "Operation permission denied by VAQ") \
  E(15, QRE_VAQ_IGNORE, QR_PLAIN, "Operation ignored by VAQ") \
  E(16, QRE_UNKWN_HOST, QR_PLAIN, "Host name not recognizable by VAQ") \
  E(17, QRE_HOST_LOCKED, QR_PLAIN, "Host already locked") \
  E(18, QRE_HOST_NOT_LOCKED, QR_PLAIN, "Host was not locked") \
  E(19, QRE_UNKWN_MODEL, QR_PLAIN, "Unknown host model") \
  E(20, QRE_SIG_SYS, QR_SYSCALL, "A signal related system call failed") \
  E(21, QRE_BAD_RESREQ, QR_PLAIN, "Bad resource requirement syntax") \
  E(22, QRE_NO_RCHILD, QR_PLAIN, "No remote child") \
  E(23, QRE_NO_MEM, QR_PLAIN, "Memory allocation failed") \
  E(24, QRE_NO_QRT_CONF, QR_PLAIN, "Unable to open file qrt.conf") \
  E(25, QRE_BAD_ENV, QR_PLAIN, "Bad configuration environment, something missing in qrt.conf?") \
  E(26, QRE_VAQ_NOT_SERVICE, QR_PLAIN, "Vaq is not a registered service") \
  E(27, QRE_DRQ_NOT_SERVICE, QR_PLAIN, "Drq is not a registered service") \
  E(28, QRE_DRQ_TOO_MANY, QR_PLAIN, "DRQ is serving too many connections") \
  E(29, QRE_BAD_USER, QR_PLAIN, "Bad user ID") \
  E(30, QRE_ROOT_DENIED, QR_PLAIN, "Root user rejected") \
  E(31, QRE_USER_DENIED, QR_PLAIN, "User permission denied") \
  E(32, QRE_BAD_OPCODE, QR_PLAIN, "Bad operation code") \
  E(33, QRE_PROTOC_DRQ, QR_PLAIN, "Protocol error with DRQ") \
  E(34, QRE_DRQ_CALLBACK, QR_PLAIN, "DRQ callback fails; see DRQ error log for more details") \
  E(35, QRE_DRQ_NO_MEM, QR_PLAIN, "DRQ malloc fails") \
  E(36, QRE_DRQ_FATAL, QR_PLAIN, "Fatal error in DRQ; check DRQ error log for more details") \
  E(37, QRE_DRQ_PTY, QR_PLAIN, "DRQ cannot alloc pty") \
  E(38, QRE_DRQ_SOCKETPAIR, QR_PLAIN, "DRQ cannot allocate socketpair as stdin/stdout/stderr for task") \
  E(39, QRE_DRQ_FORK, QR_PLAIN, "DRQ fork fails") \
  E(40, QRE_PRIV_SOCKS, QR_PLAIN, "Running out of privileged socks") \
  E(41, QRE_GETWD, QR_PLAIN, "getwd failed") \
  E(42, QRE_LOST_CONN, QR_PLAIN, "Connection is lost") \
  E(43, QRE_NO_SUCH_RCHILD, QR_PLAIN, "No such remote child") \
  E(44, QRE_PERMISSION, QR_PLAIN, "Permission denied") \
  E(45, QRE_PTY_MODE, QR_PLAIN, "Ptymode inconsistency on qr_rtask") \
  E(46, QRE_BAD_HOST, QR_PLAIN, "Bad host name") \
  E(47, QRE_PROTOC_ZEWS, QR_PLAIN, "ZEWS protocol error") \
  E(48, QRE_WAIT_SYS, QR_SYSCALL, "A wait system call failed") \
  E(49, QRE_SETSTDIN, QR_PLAIN, "Bad parameters for setstdin") \
  E(50, QRE_RPID_LIST_LEN, QR_PLAIN, "Insufficient list length for returned rpids") \
  E(51, QRE_BAD_CLUSTER, QR_PLAIN, "Invalid cluster name") \
  E(52, QRE_TTY_VERSION, QR_PLAIN, "Incompatible versions of tty params") \
  E(53, QRE_EXECV_SYS, QR_SYSCALL, "Failed in a execv() system call") \
  E(54, QRE_NO_SUCH_DIR, QR_PLAIN, "No such directory") \
  E(55, QRE_DIR_ACCESS, QR_PLAIN, "Directory may not be accessible") \
  E(56, QRE_BAD_SERVID, QR_PLAIN, "Invalid service Id") \
  E(57, QRE_NONQRT_HOST, QR_PLAIN, "Request from a non-QRT host rejected") \
  E(58, QRE_UNKWN_RESNAME, QR_PLAIN, "Unknown resource name") \
  E(59, QRE_UNKWN_RESVALUE, QR_PLAIN, "Unknown resource value") \
  E(60, QRE_TASK_EXIST, QR_PLAIN, "Task already exists") \
  E(61, QRE_NO_SUCH_TASK, QR_PLAIN, "Task does not exist") \
  E(62, QRE_TASK_TABLE_FULL, QR_PLAIN, "Task table is full") \
  E(63, QRE_LIMIT_SYS, QR_SYSCALL, "A resource limit system call failed") \
  E(64, QRE_BAD_INDEX_LIST, QR_PLAIN, "Bad index name list") \
  G(65) \
  E(66, QRE_VAQ_NO_MEM, QR_PLAIN, "VAQ malloc failed") \
  E(67, QRE_WOLM_NOT_INIT, QR_PLAIN, "WOLM not initialized") \
  E(68, QRE_CONF_SYNTAX, QR_PLAIN, "Bad syntax in qrt.conf") \
  E(69, QRE_FILE_SYS, QR_SYSCALL, "File operation failed") \
  E(70, QRE_CONNECT_SYS, QR_SYSCALL, "A connect sys call failed") \
  E(71, QRE_SELECT_SYS, QR_SYSCALL, "A select system call failed") \
  E(72, QRE_EOF, QR_PLAIN, "End of file") \
  E(73, QRE_ACCT_FORMAT, QR_PLAIN, "Bad qrt accounting record format") \
  E(74, QRE_BAD_TIME, QR_PLAIN, "Bad time specification") \
  E(75, QRE_FORK, QR_PLAIN, "Unable to fork child") \
  E(76, QRE_PIPE, QR_SYSCALL, "Failed to setup pipe") \
  E(77, QRE_HOOK_FILE, QR_SYSCALL, "Unable to access evund/eplax file") \
  E(78, QRE_DCE_EXEC, QR_PLAIN, "Failed to execute DCE task") \
  E(79, QRE_EAUTH, QR_PLAIN, "External authentication failed") \
  E(80, QRE_NO_FILE, QR_PLAIN, "Cannot open file") \
  E(81, QRE_NO_CHAN, QR_PLAIN, "Out of communication channels") \
  E(82, QRE_BAD_CHAN, QR_PLAIN, "Bad communication channel") \
  E(83, QRE_INTERNAL, QR_PLAIN, "Internal library error") \
  E(84, QRE_PROTOCOL, QR_PLAIN, "Protocol error with server") \
  E(85, QRE_THREAD_SYS, QR_PLAIN, "A thread system call failed") \
  E(86, QRE_MISC_SYS, QR_SYSCALL, "A system call failed") \
  E(87, QRE_LOGON_FAIL, QR_PLAIN, "Failed to logon user") \
  E(88, QRE_RUSAGE, QR_PLAIN, "Failed to get rusage") \
  E(89, QRE_NO_SHARED_RESOURCE, QR_PLAIN, "No shared resources") \
  E(90, QRE_BAD_RESOURCE, QR_PLAIN, "Bad resource name") \
  E(91, QRE_DRQ_PARENT, QR_PLAIN, "Failed to contact DRQ parent") \
  E(92, QRE_NO_PASSWD, QR_PLAIN, "Failed to get user password. Use the qrpasswd command to register user password") \
  E(93, QRE_SUDOERS_CONF, QR_PLAIN, "Unable to open qrt.sudoers") \
  E(94, QRE_SUDOERS_ROOT, QR_PLAIN, "qrt.sudoers must only be readable by root") \
  E(95, QRE_I18N_SETLC, QR_PLAIN, "i18n setlocale failed") \
  E(96, QRE_I18N_CATOPEN, QR_PLAIN, "i18n catopen failed") \
  E(97, QRE_I18N_NOMEM, QR_PLAIN, "i18n malloc failed") \
  E(98, QRE_NO_MALLOC, QR_PLAIN, "Cannot allocate memory") \
  E(99, QRE_REGISTRY_SYS, QR_SYSCALL, "A registry system call failed") \
  E(100, QRE_FILE_CLOSE, QR_PLAIN, "Close a NULL-FILE pointer") \
  E(101, QRE_SERVERHOST_NOT_READY, QR_PLAIN, "Server host VAQ configuration is not ready yet") \
  E(102, QRE_MASTER_VAQ_DOWN, QR_PLAIN, "Master VAQ is down; try later") \
  E(103, QRE_INVALID_LABEL, QR_PLAIN, "Requested label is not valid") \
  E(104, QRE_LABEL_RANGE, QR_PLAIN, "Requested label is above your allowed range") \
  E(105, QRE_LABEL_REJECTED, QR_PLAIN, "Request label rejected by /etc/rhost.conf") \
  E(106, QRE_LABEL_DOMINATE, QR_PLAIN, "Request label doesn't dominate current label") \
  G(107) \
  E(108, QRE_UNREACH_NETWORK, QR_PLAIN, "The network location cannot be reached. For information about network troubleshooting, see Windows Help") \
  E(109, QRE_SERVER_HOSTS, QR_PLAIN, "Failed to get configuration information from hosts specified by the QRT_SERVER_HOSTS parameter in qrt.conf") \
  E(110, QRE_TS_SESSION, QR_PLAIN, "Failed to initialize terminal service session.") \
  E(111, QRE_DYN_ADDHOST_DENIED, QR_PLAIN, "Dynamic addHost denied.") \
  G(112) \
  E(113, QRE_NO_OVX_CONF, QR_PLAIN, "Unable to open file ovx.conf") \
  E(114, QRE_BAD_OVX_ENV, QR_PLAIN, "There is either a configuration error in ovx.conf or some mandatory parameters are missing in ovx.conf or in one or more environment variables.") \
  E(115, QRE_OVX_CONF_SYNTAX, QR_PLAIN, "Bad syntax in ovx.conf") \
  E(116, QRE_MASTER_LIST, QR_PLAIN, "Failed to get configuration information from hosts specified by the OVX_MASTER_LIST parameter in ovx.conf") \
  E(117, QRE_HOSTNAME_LOOKUP, QR_PLAIN, "Failed to lookup hostname from Name server") \
  E(118, QRE_BAD_PASSWORD, QR_PLAIN, "User password incorrect.") \
  E(119, QRE_UNKNOWN_USER, QR_PLAIN, "User name is not in password database.") \
  E(120, QRE_NOT_WINHOST, QR_PLAIN, "The host is not a Windows host.") \
  E(121, QRE_NOT_MASTERCAND, QR_PLAIN, "The host is not a master candidate host.") \
  E(122, QRE_HOST_PERMISSION, QR_PLAIN, "Permission denied. This command must be issued from a master, master candidate or local host.") \
  E(123, QRE_UNRESOLVABLE_HOST, QR_PLAIN, "OVX_DISABLE_UNRESOLVABLE_HOST is configured, master will ingore unresolvable host.") \
  E(124, QRE_RES_NOT_CONSUMABLE, QR_PLAIN, "Resource is not consumable.") \
  E(125, QRE_HOST_EXITING, QR_PLAIN, "Host is in exiting loop for rejected by clusters.") \
  E(126, QRE_BAD_STRING, QR_PLAIN, "Bad string syntax.") \
  E(127, QRE_LIVE_PERSIST, QR_PLAIN, "Fail to persist live reconfig in master VAQ.") \
  E(128, QRE_LIVE_RECONFIG, QR_PLAIN, "Live reconfig operation is failed in VAQ.") \
  E(129, QRE_UNKNOWN_HOSTTYPE, QR_PLAIN, "The host type can not be recognized. Please check QRT_WINDOWS_HOST_TYPES, and assure the host types defined by QRT_WINDOWS_HOST_TYPES also be defined in qrt.shared.") \
  G(130) \
  G(131) \
  E(132, QRE_SLOTS_IN_RUSAGE, QR_PLAIN, "Miss error message for QRE_SLOTS_IN_RUSAGE") \
  E(133, QRE_INVALID_EXCLAMATION_MARK, QR_PLAIN, "Miss error message for QRE_INVALID_EXCLAMATION_MARK") \
  E(134, QRE_INVALID_MASTERHOSTS_NUMBER, QR_PLAIN, "Miss error message for QRE_INVALID_MASTERHOSTS_NUMBER") \
  E(135, QRE_REMOVE_CONTAINER, QR_PLAIN, "Cannot remove Flexgrid job container") \
  E(136, QRE_RESERVED_136, QR_PLAIN, "") \
  E(137, QRE_REG_SERVER_HOST, QR_PLAIN, "The registering host is recognized as a server or static client") \
  E(138, QRE_REG_FAILED, QR_PLAIN, "VAQ could not complete the host registration") \
  E(139, QRE_CONDHOST_OPEN_BRACKET, QR_PLAIN, "An integer must follow an open bracket") \
  E(140, QRE_CONDHOST_END_INDEX, QR_PLAIN, "An end index must follow a dash or colon") \
  E(141, QRE_CONDHOST_COMMA, QR_PLAIN, "Integers must come before and after the comma") \
  E(142, QRE_CONDHOST_SPEC, QR_PLAIN, "Incorrect condensed host specification") \
  E(143, QRE_CONDHOST_RANGE_ORDER, QR_PLAIN, "The start index cannot be greater than the end index") \
  E(144, QRE_CONDHOST_INDEX_DIGITS, QR_PLAIN, "The index must be fewer than 10 digits") \
  E(145, QRE_CONDHOST_END_DIGITS, QR_PLAIN, "You specified an end index that has fewer digits than the start index") \
  E(146, QRE_CONDHOST_END_ZEROES, QR_PLAIN, "The end index you specified has more prefix numbers (zeroes) than that of the start index") \
  E(147, QRE_CONDHOST_INDEX, QR_PLAIN, "Index must be an integer or a range") \
  E(148, QRE_ASKED_HOSTS, QR_PLAIN, "You cannot specify a number of hosts with -m option that exceeds the value of QRB_MAX_ASKED_HOSTS_NUMBER in qrt.conf") \
  E(149, QRE_NO_SPACE, QR_PLAIN, "No space left on device.") \
  E(150, QRE_NO_GPU_TOPOLOGY, QR_PLAIN, "No nvidia gpu topology on host") \
  E(151, QRE_CPUBIND_INIT, QR_PLAIN, "Vaq failed to initialize cpu binding information")

/* Error codes, QRE_NO_ERR (0) to QRE_CPUBIND_INIT (151). */
#define QR_ERR_ENUM_(code, name, kind, text) name = code,
#define QR_ERR_SKIP_(code)
enum { QR_ERROR_LIST(QR_ERR_ENUM_, QR_ERR_SKIP_) QRE_NERR = 152 };
#undef QR_ERR_ENUM_
#undef QR_ERR_SKIP_

/* qrerrno: the process-wide error number, 0 at start. */
OVX_API extern int qrerrno;
/* qr_errmsg: the default English texts, indexed by code 0 to qr_nerr - 1. */
OVX_API extern const char *qr_errmsg[];
/* qr_errmsg_ID: the catalogue number of each code's text (100 + code, set 23). */
extern const int qr_errmsg_ID[];
/* qr_nerr: one more than the highest code; qr_sysmsg calls a code at or above
 * it, or a negative one, unknown. */
OVX_API extern int qr_nerr;
/* masterVaqDown: 1 while the master cluster-information daemon is known to be
 * down; it makes code 5 read as code 102. */
OVX_API extern int masterVaqDown;

/* qr_sysmsg: the text of the current qrerrno, with the system's text for errno
 * appended for system-call codes. Never fails. Read-only; it may live in a
 * static buffer that the next call replaces, so the caller copies it. */
OVX_API char *qr_sysmsg(void);
/* qr_perror: writes "usrMsg: " (when usrMsg is not null), the qr_sysmsg text
 * and a newline to standard error. */
OVX_API void qr_perror(const char *usrMsg);

/* QR_ERRSTR_BUFLEN: the size of the buffer that err_str_ fills. */
#define QR_ERRSTR_BUFLEN 4096
/* err_str_: the log format to use for |fmt|: fmt itself when it holds no
 * marker; else |buf| (QR_ERRSTR_BUFLEN bytes) with the first "%M" replaced by
 * the qr_sysmsg text, or when there is none the first "%m", or else the first
 * "%k", replaced by the system's text for |errnum|, the error number the
 * caller saved. Every "%" of an inserted text is doubled, so the result reads
 * it literally. The result is cut to the buffer. */
OVX_API const char *err_str_(int errnum, const char *fmt, char *buf);

OVX_EXTERN_C_END

#endif
