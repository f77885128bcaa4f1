/* lib.topology.h: attribute trees, the container of a host's hardware
 * topology (host, NUMA nodes, sockets, caches, cores, processing units) and
 * of its GPU topology (PCI devices with GPU attributes), with the growable
 * array under them and the tree's XDR wire form.
 *
 * A node has an object type, an object id, an array of typed attributes and
 * an array of child nodes. A node owns its attributes (and their string
 * values) and its children; destroying a node destroys its subtree.
 *
 * Trees deeper than XTREE_MAX_DEPTH levels are not walked past that depth:
 * copies and prints stop there, comparing calls them different, encoding
 * fails; only the release goes all the way down, without recursion. A
 * decoder accepts at most XTREE_MAX_DEPTH levels, XTREE_MAX_ATTRS attributes
 * and XTREE_MAX_CHILDREN children a node, and no count larger than what the
 * rest of the stream can hold. */
#ifndef OVX_LIB_TOPOLOGY_H
#define OVX_LIB_TOPOLOGY_H

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* Limits of walks and of what a decoder accepts. */
#define XTREE_MAX_DEPTH 64
#define XTREE_MAX_ATTRS 1024
#define XTREE_MAX_CHILDREN 65536
#define XTREE_MAX_STRING 65535

/* Result of an array operation that ran out of memory (or whose init hook
 * refused the object). */
#define XARRAY_ENOMEM (-12)

/* xtype_id_t: the value type of an attribute. */
typedef enum xtype_id {
  XTYPE_UNKNOWN = 0,
  XTYPE_INT = 1,
  XTYPE_UINT = 2,
  XTYPE_FLOAT = 3,
  XTYPE_LONG64 = 4,
  XTYPE_STRING = 5
} xtype_id_t;

/* xvalue_t: an attribute's value; stringv is a heap string the value owns. */
typedef union xvalue {
  int intv;
  unsigned int uintv;
  float floatv;
  int64_t longv;
  char *stringv;
} xvalue_t;

/* xdata_t: a typed value. */
typedef struct xdata {
  xtype_id_t xtype;
  xvalue_t xvalue;
} xdata_t;

/* xkey_t: an attribute key; 20 bits travel. */
typedef unsigned int xkey_t;

/* xattr_t: one attribute of a node. */
typedef struct xattr {
  xkey_t key;
  xdata_t data;
} xattr_t;

/* Hooks of a growable array: the init hook prepares a new object and
 * refuses it with a negative result; the kill hook releases what one object
 * holds. */
typedef int (*xarray_obj_init_func_t)(void *obj);
typedef void (*xarray_obj_kill_func_t)(void *obj);

/* xarray_t: a growable array of objects of datasz bytes, stored together. */
typedef struct xarray {
  int count;    /* objects in use */
  int capacity; /* objects allocated */
  int capdelta; /* objects added per growth */
  int datasz;   /* bytes per object */
  void *data;   /* the objects, or null */
  xarray_obj_init_func_t objInit;
  xarray_obj_kill_func_t objKill;
} xarray_t;

typedef unsigned int objtype_t;
typedef unsigned int objid_t;

/* xtree_t: a node. attrs holds xattr_t; children holds pointers to nodes. */
#ifndef OVX_XTREE_T_DECLARED
#define OVX_XTREE_T_DECLARED
typedef struct xtree xtree_t;
#endif
struct xtree {
  objtype_t xtype; /* object type (XOBJ_*) */
  objid_t xid;     /* NUMA node, socket, core or processing-unit number */
  xarray_t attrs;
  xarray_t children;
};

/* qrt_topology_t: a host's topology tree. */
typedef xtree_t *qrt_topology_t;

/* Object types. */
#define XOBJ_CLUSTER 1
#define XOBJ_HOST 2
#define XOBJ_NUMA 3
#define XOBJ_SOCKET 4
#define XOBJ_CACHE 5
#define XOBJ_CORE 6
#define XOBJ_PU 7
#define XOBJ_GROUP 8
#define XOBJ_BRIDGE 9
#define XOBJ_PCI_DEVICE 10

/* Attribute keys. The first eight have display names; the library reads 4,
 * 5 and 8 when printing and comparing, 11 and 12 when logging GPU trees;
 * the daemon sets 14 on a host it flags. */
#define XATTR_NAME 1
#define XATTR_FLAGS 2
#define XATTR_CACHE_SIZE 3
#define XATTR_NODE_MEMORY 4      /* float: memory of a host or NUMA node */
#define XATTR_NODE_USED_MEMORY 5 /* float: used memory of a NUMA node */
#define XATTR_L 6
#define XATTR_BIND_ENABLE 7
#define XATTR_NODE_INUSE 8       /* int on a processing unit: 1 in use */
#define XATTR_GPU_BUSID 11       /* string on a PCI device */
#define XATTR_AVAIL_GPUS 12      /* int: available GPUs below a node */
#define XATTR_HOST_FLAGGED 14    /* int: 1 on a host the daemon flags */

/* optST: options of xtree_print. */
typedef struct optST {
  int cmdtype;     /* bits: 1 print the host name, 4 detailed output */
  int options;     /* base indentation in columns */
  int unifiedunit; /* QRT_UNIT of memory values; 0 or -1: whole number and M */
  char *hostName;
  void *opts;      /* not used here */
} optST;

/* Growable array. Results: 0, or XARRAY_ENOMEM (-12) when memory is
 * exhausted (the array is unchanged) or the init hook's negative result. */

/* xarray_init: an empty array growing by capdelta objects of datasz bytes;
 * allocates nothing. Returns 0. */
OVX_API int xarray_init(xarray_t *array, int capdelta, int datasz, xarray_obj_init_func_t objInit,
                        xarray_obj_kill_func_t objKill);
/* xarray_new_obj: grows when full, zeroes the next slot, runs objInit on it
 * (a negative result is returned and nothing is added), counts it and
 * stores its address in *objp. */
OVX_API int xarray_new_obj(xarray_t *array, void **objp);
/* xarray_add_obj: grows when full and appends a copy of the datasz bytes at
 * obj. */
OVX_API int xarray_add_obj(xarray_t *array, const void *obj);
/* xarray_fini: runs objKill on every object, releases the storage and sets
 * count and capacity to 0. */
OVX_API void xarray_fini(xarray_t *array);

/* Attributes and values. */

/* xattr_init: the value type becomes XTYPE_UNKNOWN. Returns 0. */
OVX_API int xattr_init(void *attr);
/* xattr_fini: releases a string value. */
OVX_API void xattr_fini(void *attr);
/* xdata_va_assign: sets the type and takes the value from args: an int for
 * XTYPE_INT and XTYPE_UINT, a double (stored as float) for XTYPE_FLOAT, an
 * int64_t for XTYPE_LONG64, a string copied to the heap for XTYPE_STRING (a
 * null string stays null); other types set only the type. A string the
 * value held is not released. Returns 0, or XARRAY_ENOMEM when the copy
 * cannot be made (the value is then a null string). */
OVX_API int xdata_va_assign(xdata_t *data, xtype_id_t type, va_list args);
/* default_assign: xdata_va_assign with its own argument list; type is an
 * xtype_id_t (an int, as a variadic function's last named argument must
 * be). */
OVX_API int default_assign(xdata_t *data, int type, ...);
/* default_free: releases a string value and leaves a null string. */
OVX_API void default_free(xdata_t *data);

/* Tree nodes. */

/* xtree_init: type 0, id 0, empty attribute and child arrays growing by 5.
 * Returns 0. */
OVX_API int xtree_init(xtree_t *node);
/* xtree_fini: destroys the children with their subtrees, then releases the
 * attributes; the node stays, empty. */
OVX_API void xtree_fini(xtree_t *node);
/* xtree_destroy: xtree_fini and release of the node; null is ignored. */
OVX_API void xtree_destroy(xtree_t *node);
/* xtree_get_attr: the first attribute with the key, or null. */
OVX_API xattr_t *xtree_get_attr(xtree_t *node, xkey_t key);
/* xtree_new_attr: sets the attribute of the key (added when missing) to the
 * type (an xtype_id_t) and the value that follows, as xdata_va_assign; a
 * string it held is released. 0 or the array's error. */
OVX_API int xtree_new_attr(xtree_t *node, xkey_t key, int xtype, ...);
/* xtree_nth_attr: attribute n when 0 <= n < count, else null. */
OVX_API xattr_t *xtree_nth_attr(xtree_t *node, int n);
/* xtree_new_child: appends a new initialised child and stores it in
 * *childp; 0 or the array's error. */
OVX_API int xtree_new_child(xtree_t *node, xtree_t **childp);
/* xtree_add_child: appends an allocated node as a child; on success the
 * parent owns it. 0 or the array's error. */
OVX_API int xtree_add_child(xtree_t *node, xtree_t *child);
/* xtree_nth_child: child n when 0 <= n < count, else null. */
OVX_API xtree_t *xtree_nth_child(xtree_t *node, int n);
/* xtree_objType2Name, xtree_attrKey2Name: display names ("UNKNOWN" for
 * types and keys without one); static text. */
OVX_API const char *xtree_objType2Name(objtype_t type);
OVX_API const char *xtree_attrKey2Name(xkey_t key);

/* Searching, walking, counting. */

/* xtree_getSpecificNode: depth-first over the children of top, the child of
 * type xtype at sibling position idx (siblings of that type at other
 * positions are passed over, a child of a greater type ends the level, one
 * of a smaller type is searched); null when nothing matches. */
OVX_API xtree_t *xtree_getSpecificNode(xtree_t *top, int idx, objtype_t xtype);
/* xtree_traverse calls func on every node before its children, skipping
 * null children; xtree_traverse_backRoot calls func(node, ptr) after them.
 * -1 for a null node or a tree deeper than XTREE_MAX_DEPTH (the nodes below
 * that depth are not visited), else 0. */
OVX_API int xtree_traverse(xtree_t *node, void (*func)(xtree_t *node));
OVX_API int xtree_traverse_backRoot(xtree_t *node, void *ptr, void (*func)(xtree_t *node, void *ptr));
/* xtree_getNodeAmt: nodes of the type below top, a matching node counted
 * and not searched further; 0 for null. */
OVX_API int xtree_getNodeAmt(xtree_t *top, objtype_t xtype);
/* xnode_get_mem: the node's first "Node Memory" attribute when it is a
 * float, else 0. */
OVX_API float xnode_get_mem(xtree_t *node);
/* inCpuList: 1 when num is 2147483647 (every CPU) or id is one of the num
 * entries of cpu_list, else 0. */
OVX_API int inCpuList(int id, const unsigned short *cpu_list, int num);

/* Copies. Each returns a new tree the caller releases with xtree_destroy,
 * or null for null or when the root cannot be allocated; when memory runs
 * out on the way, the copy holds what was built. */

/* xtree_duplicate: the same types, ids, attributes and shape. */
OVX_API xtree_t *xtree_duplicate(xtree_t *from);
/* xtree_filter: a root copying from's type, id and attributes, holding the
 * NUMA, socket, core and processing-unit nodes of from under their nearest
 * kept ancestor. */
OVX_API xtree_t *xtree_filter(xtree_t *from);
/* xtree_trim: only the processing units whose ids inCpuList accepts and
 * the nodes above them; the root keeps old's type, id and attributes. */
OVX_API xtree_t *xtree_trim(xtree_t *old, const unsigned short *cpu_list, int num);

/* Comparing, printing, logging. */

/* xtree_compare: 0 when the trees have the same types, ids and shape and
 * the memory of host and NUMA nodes agrees to 1e-5, else 1. */
OVX_API int xtree_compare(xtree_t *oldTop, xtree_t *newTop);
/* xtree_print: the tree on standard output, a line a host, NUMA node,
 * socket or core; nothing when optSt is null. */
OVX_API void xtree_print(xtree_t *node, int depth, optST *optSt);
/* dumpHostTopology: the tree in the log at LOG_DEBUG2, a line a node. */
OVX_API void dumpHostTopology(xtree_t *node, int depth);

/* Wire form. Codecs return nonzero on success and 0 on failure. */

/* xtree_xdr: a whole tree. Decoding appends to the node (an empty node is
 * initialised first); a failed decode leaves a tree that xtree_fini
 * releases. Free mode releases the node's contents (xtree_fini) and keeps
 * the node. 0 for a null tree. */
OVX_API bool_t xtree_xdr(XDR *xdrs, xtree_t *tree);
/* xtree_xdrsize: the encoded size in bytes; 0 for null, -1 for a tree the
 * encoder refuses (deeper than XTREE_MAX_DEPTH). */
OVX_API int xtree_xdrsize(xtree_t *tree);
/* xattr_xdr: an attribute: a word of type (upper 12 bits) and key (lower
 * 20), then the value. Unknown and out-of-range types fail. */
OVX_API bool_t xattr_xdr(XDR *xdrs, xattr_t *attr);
/* xattr_xdrsize: 4 plus the value's size; 0 for an unknown type. */
OVX_API int xattr_xdrsize(xattr_t *attr);
/* default_xdr: a number by its type; fails for XTYPE_UNKNOWN. */
OVX_API bool_t default_xdr(XDR *xdrs, xdata_t *data);
/* xdata_xdr_string: a string value (a null one is sent empty); decoding
 * stores a new heap string; free mode releases it. */
OVX_API bool_t xdata_xdr_string(XDR *xdrs, xdata_t *data);
/* xdata_xdrsize_string: 4 plus the length rounded up to 4; 4 for null. */
OVX_API int xdata_xdrsize_string(xdata_t *data);
/* xdr_LONG64: a 64-bit value as two words, high then low: -1 as 0 and -1,
 * other values with bits 63 and 31 dropped; the decoder ORs the high word
 * shifted by 32 with the sign-extended low word. */
OVX_API bool_t xdr_LONG64(XDR *xdrs, int64_t *value);

OVX_EXTERN_C_END

#endif
