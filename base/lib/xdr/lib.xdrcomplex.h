/* lib.xdrcomplex.h: the self-describing structure encoding. Description
 * tables, one row per field, and primitive descriptors, one per leaf type,
 * turn a graph of records into XDR and back, release a decoded graph, bound
 * its encoded size and convert it to JSON (through cJSON).
 *
 * On the wire the sender first lists every record layout involved by field
 * identifier and slot size, then writes every object of the graph once,
 * labelled with an object id, then an end mark. A receiver maps the
 * sender's field identifiers onto its own tables: fields it does not know
 * are skipped, fields the sender lacks stay zero.
 *
 * A decoder trusts nothing it reads: a field's slot code must be the one its
 * own row calls for, a pointer links only to an object of the type its row
 * names, and an array only to an object holding at least the elements its
 * count field says; counts are checked against the stream before anything
 * is allocated. A decode that fails leaves the caller's record as it was
 * and releases everything it allocated; a decode that succeeds releases
 * what the record cannot reach, so that the free mode releases exactly the
 * rest. Shared and cyclic pointers are coded, released and converted once. */
#ifndef OVX_LIB_XDRCOMPLEX_H
#define OVX_LIB_XDRCOMPLEX_H

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <stdint.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

struct QRTHeader;
struct cJSON;

/* Slot codes of variable-size values, held in xdr_primitive_t.xdrsize_val
 * as their two's complement. */
#define XDRSIZE_VARIABLE ((uint64_t)-1)
#define XDRSIZE_STRING ((uint64_t)-2)
#define XDRSIZE_CHARARRAY ((uint64_t)-3)

/* xdrsizefunc_t: an upper bound of the encoded size of the value at the
 * address, in bytes. jsonfunc_t: a new cJSON node for the value, or null. */
typedef int (*xdrsizefunc_t)(void *value);
typedef struct cJSON *(*jsonfunc_t)(void *value);

/* xdr_primitive_t: a leaf type. */
typedef struct xdr_primitive {
  const char *name;
  uint64_t size;              /* bytes of one value in memory */
  xdrproc_t xdrfunc;          /* codec of one value; none for character arrays */
  uint64_t xdrsize_val;       /* slot code: n >= 0 bytes, or XDRSIZE_* */
  xdrsizefunc_t xdrsize_func; /* size bound of a variable value */
  jsonfunc_t json_func;       /* none: left out of JSON */
} xdr_primitive_t;

/* Row kinds: a value in the record, a pointer to one object, the end row;
 * a kind n >= 0 is a pointer to an array counted by the int field whose
 * identifier is n. */
#define FIELDTYPE_ELEM (-1)
#define FIELDTYPE_PTR (-2)
#define FIELDTYPE_END (-3)

/* xdr_structinfo_t: one row of a record's description table. A table ends
 * with {-1, NULL, sizeof(record), FIELDTYPE_END, NULL, NULL}. An element row
 * names a primitive; a pointer or array row names a primitive with a codec
 * or a table. A character array's capacity is the distance to the next
 * row's offset. An identifier keeps its kind and primitive in every
 * version; a new field takes a new identifier. */
typedef struct xdr_structinfo {
  int fieldId;   /* 0 or more, unique in the table; travels on the wire */
  const char *name; /* the JSON member name */
  int64_t offset;   /* of the field in the record; the record size on the end row */
  int type;         /* FIELDTYPE_*, or the count field's identifier */
  const xdr_primitive_t *primitive;
  const struct xdr_structinfo *structinfo;
} xdr_structinfo_t;

/* opaqueData: a block of bytes that the record owns. */
typedef struct opaqueData {
  int size;
  char *data;
} opaqueData;

/* The primitives. A float and a time_t take 8-byte slots in a record (the
 * 4-byte value and 4 bytes that carry nothing); xdr_prim_char_array's size
 * is nominal, the row gives the capacity. */
OVX_API extern const xdr_primitive_t xdr_prim_int;
OVX_API extern const xdr_primitive_t xdr_prim_long;
OVX_API extern const xdr_primitive_t xdr_prim_double;
OVX_API extern const xdr_primitive_t xdr_prim_float;
OVX_API extern const xdr_primitive_t xdr_prim_time;
OVX_API extern const xdr_primitive_t xdr_prim_string;
OVX_API extern const xdr_primitive_t xdr_prim_char_array;
OVX_API extern const xdr_primitive_t xdr_prim_opaque;
OVX_API extern const xdr_primitive_t xdr_prim_xtree;

/* xdrMapTab: the objects of a graph with their encoded sizes, as
 * xdrsize_complex2 hands them to xdr_complex2. */
typedef struct xdrMapTab xdrMapTab;

/* xdr_complex encodes, decodes into or frees the graph of the record
 * described by table, as the stream's mode says. 1 on success, 0 on
 * failure. Free mode releases every object the record reaches once and
 * zeroes the record. */
OVX_API bool_t xdr_complex(XDR *xdrs, void *record, const xdr_structinfo_t *table);
/* xdr_complex2 is xdr_complex; when encoding with a map from
 * xdrsize_complex2 of the same record and table (unchanged since), it does
 * not walk the graph again. */
OVX_API bool_t xdr_complex2(XDR *xdrs, void *record, const xdr_structinfo_t *table, xdrMapTab *map);
/* xdrsize_complex: an upper bound of the encoded size in bytes; -1 on
 * failure (a malformed table, an unencodable graph, no memory). */
OVX_API int xdrsize_complex(void *record, const xdr_structinfo_t *table);
/* xdrsize_complex2 is xdrsize_complex; with a non-null mapp it hands back
 * the graph's map, which the caller releases with xdr_destroyMapTab. */
OVX_API int xdrsize_complex2(void *record, const xdr_structinfo_t *table, xdrMapTab **mapp);
/* xdr_destroyMapTab releases *mapp and sets it to null. */
OVX_API void xdr_destroyMapTab(xdrMapTab **mapp);
/* xdrfree_complex runs xdr_complex with a free-mode stream. */
OVX_API bool_t xdrfree_complex(void *record, const xdr_structinfo_t *table);
/* convertCtoJSON stores in *json a new cJSON tree of the record (objects
 * for records, members by row name, arrays for array rows; character
 * arrays and values without a JSON function left out; an object reached a
 * second time left out), owned by the caller, null when nothing was
 * produced. 0, or -1 when an argument is null, the graph cannot be walked
 * (more than 256 records deep) or memory runs out. */
OVX_API int convertCtoJSON(void *record, const xdr_structinfo_t *table, struct cJSON **json);
/* convertCtoJSON_string: the tree printed with cJSON_Print into *out (the
 * caller frees it with free); 0, or -1 when there is no tree. */
OVX_API int convertCtoJSON_string(void *record, const xdr_structinfo_t *table, char **out);

/* xdr_STRING_: a heap string, the word -1 for null, else an XDR string.
 * Decoding allocates after checking the stream holds the string. */
OVX_API bool_t xdr_STRING_(XDR *xdrs, char **sp);
/* xdrsize_STRING_: 4 for null, else ((length + 1) rounded down to 4) + 8. */
OVX_API int xdrsize_STRING_(char **sp);
/* xdr_CHAR_ARRAY: the character array at *ap of capacity bytes as an XDR
 * string of at most capacity - 1 characters (decoding empties it first;
 * an array without a terminator within capacity fails to encode); a
 * capacity below 1 codes nothing. Free mode does nothing. */
OVX_API bool_t xdr_CHAR_ARRAY(XDR *xdrs, char **ap, int capacity);
/* xdr_OPAQUEDATA_: the size word, then the bytes. Decoding a size below 1
 * gives size 0 and null data; a larger one allocates exactly size bytes
 * after checking the stream holds them. Free mode frees data. */
OVX_API bool_t xdr_OPAQUEDATA_(XDR *xdrs, opaqueData *od);
/* xdrsize_OPAQUEDATA_: 8 + 4 * size for a block with data, else 8; -1 when
 * that does not fit an int. */
OVX_API int xdrsize_OPAQUEDATA_(opaqueData *od);

/* JSON functions of the primitives: a cJSON number (or string) of the value
 * at the address; null for a null address or a null string. */
OVX_API struct cJSON *xdr_prim2json_int(void *value);
OVX_API struct cJSON *xdr_prim2json_long(void *value);
OVX_API struct cJSON *xdr_prim2json_float(void *value);
OVX_API struct cJSON *xdr_prim2json_double(void *value);
OVX_API struct cJSON *xdr_prim2json_time(void *value);
OVX_API struct cJSON *xdr_prim2json_string(void *value);

/* Container-image lists. */

/* DockerImgVer: one version of an image, with a bit map over the host list
 * of the record that holds it. */
typedef struct DockerImgVer {
  char *version;
  int bitMapLen;
  int *hostBitMap; /* bitMapLen ints */
} DockerImgVer;

/* DockerImgInfo: one image and its versions. */
typedef struct DockerImgInfo {
  char *imageName;
  int versionNum;
  DockerImgVer *versions; /* versionNum records */
} DockerImgInfo;

/* hostDockerImgs: the images of one host. */
typedef struct hostDockerImgs {
  int imageNum;
  DockerImgInfo *images;
} hostDockerImgs;

/* clsDockerImgs: the images of a cluster's hosts. */
typedef struct clsDockerImgs {
  int hostNum;
  char **hosts; /* hostNum host names */
  int imageNum;
  DockerImgInfo *images;
} clsDockerImgs;

/* Their description tables. */
OVX_API extern const xdr_structinfo_t _structinfo_DockerImgVer[];
OVX_API extern const xdr_structinfo_t _structinfo_DockerImgInfo[];
OVX_API extern const xdr_structinfo_t _structinfo_hostDockerImgs[];
OVX_API extern const xdr_structinfo_t _structinfo_clsDockerImgs[];

/* xdr_hostDockerImgs, xdr_clsDockerImgs: the record through xdr_complex
 * (the header is not read); 0 when an argument is null or the coding fails
 * (with a LOG_ERR line). */
OVX_API bool_t xdr_hostDockerImgs(XDR *xdrs, hostDockerImgs *imgs, struct QRTHeader *hdr);
OVX_API bool_t xdr_clsDockerImgs(XDR *xdrs, clsDockerImgs *imgs, struct QRTHeader *hdr);
/* xdrsize_hostDockerImgs, xdrsize_clsDockerImgs: 0 for null, else
 * xdrsize_complex of the record. */
OVX_API int xdrsize_hostDockerImgs(hostDockerImgs *imgs);
OVX_API int xdrsize_clsDockerImgs(clsDockerImgs *imgs);

OVX_EXTERN_C_END

#endif
