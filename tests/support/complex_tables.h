// complex_tables.h: records and description tables of the structure
// encoding's tests and its fuzz target, with the field identifiers that
// tests/fixtures/xdr/make_records.py gives them.
#ifndef OVX_TEST_COMPLEX_TABLES_H
#define OVX_TEST_COMPLEX_TABLES_H

#include <time.h>

#include <cstddef>

#include "lib.topology.h"
#include "lib.xdrcomplex.h"

namespace ovxtest::tables {

// The records of make_records.py's tables, with the same identifiers.
struct OneInt {
  int n;
};
// A row holds a field's identifier, name, offset, kind, primitive and sub-table. A field has
// either a primitive or a sub-table; the end row has neither and carries the record's whole size
// in the offset column.
inline const xdr_structinfo_t kOneInt[] = {
    {0, "n", offsetof(OneInt, n), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {-1, nullptr, sizeof(OneInt), FIELDTYPE_END, nullptr, nullptr},
};

struct Leaf {
  int v;
  char* name;
};
// Three rows of kAll (one, leaves and shared) use this table, so a change to Leaf reaches each of
// them.
inline const xdr_structinfo_t kLeaf[] = {
    {0, "v", offsetof(Leaf, v), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "name", offsetof(Leaf, name), FIELDTYPE_ELEM, &xdr_prim_string, nullptr},
    {-1, nullptr, sizeof(Leaf), FIELDTYPE_END, nullptr, nullptr},
};

struct All {
  int i;
  long l;
  double d;
  float f;
  time_t t;
  char* s;
  char ca[16];
  opaqueData o;
  xtree_t tree;
  Leaf* one;
  int nLeaves;
  Leaf* leaves;
  int nInts;
  int* ints;
  All* self;
  Leaf* shared;
};
extern inline const xdr_structinfo_t kAll[];
// Rows stand in identifier order, so an identifier is also an index. For leaves and ints the kind
// column holds the row of their count instead: 10 is nLeaves and 12 is nInts, and both numbers
// must change if a row is put in before those counts. Row 14 leads back to this table, so
// following sub-tables without looking at the data would never end.
inline const xdr_structinfo_t kAll[] = {
    {0, "i", offsetof(All, i), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "l", offsetof(All, l), FIELDTYPE_ELEM, &xdr_prim_long, nullptr},
    {2, "d", offsetof(All, d), FIELDTYPE_ELEM, &xdr_prim_double, nullptr},
    {3, "f", offsetof(All, f), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
    {4, "t", offsetof(All, t), FIELDTYPE_ELEM, &xdr_prim_time, nullptr},
    {5, "s", offsetof(All, s), FIELDTYPE_ELEM, &xdr_prim_string, nullptr},
    {6, "ca", offsetof(All, ca), FIELDTYPE_ELEM, &xdr_prim_char_array, nullptr},
    {7, "o", offsetof(All, o), FIELDTYPE_ELEM, &xdr_prim_opaque, nullptr},
    {8, "tree", offsetof(All, tree), FIELDTYPE_ELEM, &xdr_prim_xtree, nullptr},
    {9, "one", offsetof(All, one), FIELDTYPE_PTR, nullptr, kLeaf},
    {10, "nLeaves", offsetof(All, nLeaves), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {11, "leaves", offsetof(All, leaves), 10, nullptr, kLeaf},
    {12, "nInts", offsetof(All, nInts), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {13, "ints", offsetof(All, ints), 12, &xdr_prim_int, nullptr},
    {14, "self", offsetof(All, self), FIELDTYPE_PTR, nullptr, kAll},
    {15, "shared", offsetof(All, shared), FIELDTYPE_PTR, nullptr, kLeaf},
    {-1, nullptr, sizeof(All), FIELDTYPE_END, nullptr, nullptr},
};
// Rows 0 to 15; the end row is not counted.
inline constexpr int kAllFields = 16;

struct Node {
  int v;
  Node* next;
};
extern inline const xdr_structinfo_t kNode[];
// The next row opens this same table again, so a list of three nodes nests three records deep.
inline const xdr_structinfo_t kNode[] = {
    {0, "v", offsetof(Node, v), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "next", offsetof(Node, next), FIELDTYPE_PTR, nullptr, kNode},
    {-1, nullptr, sizeof(Node), FIELDTYPE_END, nullptr, nullptr},
};

}  // namespace ovxtest::tables

#endif
