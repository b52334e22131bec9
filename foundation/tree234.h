// Counted 2-3-4 tree (module TREE234): the engine's container for ordered
// collections.
//
// A tree is either sorted (it has a comparison; elements are kept in its order
// and found by key) or positional (no comparison; elements are addressed by
// index, as the terminal's lines are). Every node also keeps the element count
// of each child's subtree, so access by index is logarithmic in both modes.
// The tree stores element pointers only; it never owns or frees elements, and
// elements are never null.
#pragma once

#include <cstdint>

// Negative when the key sorts before the element, 0 when equal, positive after.
using compare234 = int (*)(const void* key, const void* element);

struct counted_tree_node {
    counted_tree_node* parent;  // null at the root
    counted_tree_node* kids[4]; // all null in a leaf
    int32_t counts[4];          // elements in each child's subtree
    void* elems[3];             // in order; unused slots null
};

struct counted_tree {
    counted_tree_node* root;  // null when empty
    compare234 compare;       // null makes the tree positional
};

enum {
    REL234_EXACT = 0,     // the equal element only
    REL234_LT = 1,        // greatest element less than the key
    REL234_AT_MOST = 2,   // greatest element less than or equal
    REL234_GT = 3,        // least element greater than the key
    REL234_AT_LEAST = 4,  // least element greater than or equal
};

counted_tree* create234(compare234 compare);
// Frees the tree's nodes and the tree; the elements are untouched.
void destroy234(counted_tree* tree);
int count234(const counted_tree* tree);

// Sorted trees: inserts in order and returns the element, or returns the
// element already present that compares equal (inserting nothing). Returns
// null on a positional tree.
void* insert234(counted_tree* tree, void* element);
// Positional trees: inserts so that the element gets `index` (0 to
// count234; the count appends). Null for a sorted tree or a bad index.
void* insertat234(counted_tree* tree, void* element, int index);

void* item234(const counted_tree* tree, int index);
// A non-null `compare` replaces the tree's comparison for this search.
void* find234(const counted_tree* tree, const void* key, compare234 compare);
// A null key is allowed with REL234_LT (the last element) and REL234_GT (the
// first). `index`, when given, receives the position of the returned element
// and is left alone when nothing is returned.
void* lookup234(const counted_tree* tree, const void* key, compare234 compare, int relation, int* index);

// Removes and returns the element at `index`; null when out of range.
void* removeat234(counted_tree* tree, int index);
// Sorted trees: removes and returns the element equal to the key, or null.
void* remove234(counted_tree* tree, const void* key);
