/*
 * Keeps element pointers in a balanced tree with one to three elements in a node and all leaves at
 * the same depth. An addition goes down to a leaf by comparison or by index, then splits full
 * nodes on the way back up. A removal works the other way round: it widens or merges one-element
 * nodes on the way down, so that the leaf it reaches can spare an element. A search turns a key
 * into an index and then fetches by index. All of this rests on the subtree counts, so code that
 * moves a child or an element must keep them right up to the root.
 */
#include "foundation/tree234.h"

#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

using node = counted_tree_node;

// The new node has no elements, a state the other functions do not expect, so the caller fills
// elems[0] at once.
node* node_new()
{
    node* n = checked_alloc_array<node>(1);
    n->parent = nullptr;
    for (int i = 0; i < 4; ++i) {
        n->kids[i] = nullptr;
        n->counts[i] = 0;
    }
    for (int i = 0; i < 3; ++i)
        n->elems[i] = nullptr;
    return n;
}

// Relies on the elements being packed to the left with nulls behind them. It never answers 0: an
// emptied node also reads as 1, which is why merge_children tests elems[0] itself.
int node_elements(const node* n)
{
    return n->elems[2] ? 3 : n->elems[1] ? 2 : 1;
}

// Looks one level down only, so the node's own counts must be right first. Counts of 3 and 2
// around one element give 6.
int32_t node_total(const node* n)
{
    return n->counts[0] + n->counts[1] + n->counts[2] + n->counts[3] + node_elements(n);
}

int child_slot(const node* parent, const node* child)
{
    for (int i = 0; i < 4; ++i)
        if (parent->kids[i] == child)
            return i;
    ENGINE_ASSERT("TREE234", !"child is linked from its parent");
    return 0;
}

// Sets the link, the count and the back pointer together. The child's counts must be final by now,
// and the ancestors of `n` are not told of the change.
void adopt(node* n, int slot, node* child)
{
    n->kids[slot] = child;
    n->counts[slot] = child ? node_total(child) : 0;
    if (child)
        child->parent = n;
}

// After a change below `n`, every ancestor's count of the child on the path
// is brought up to date.
void recount_path(node* n)
{
    while (n->parent) {
        node* p = n->parent;
        p->counts[child_slot(p, n)] = node_total(n);
        n = p;
    }
}

void free_subtree(node* n)
{
    if (!n)
        return;
    for (node* kid : n->kids)
        free_subtree(kid);
    checked_free(n);
}

// Puts `element` into node `n` at slot `slot`, with `left` and `right` as the
// subtrees on either side of it (they replace the child that was at `slot`).
// A full node splits and the middle element travels up.
void insert_into(counted_tree* tree, node* n, int slot, void* element, node* left, node* right)
{
    for (;;) {
        // The work arrays have room for one element and one child more than a node, so the order
        // is settled before it is known whether the node must split.
        int k = node_elements(n);
        void* elems[4];
        node* kids[5];
        int e = 0, c = 0;
        for (int i = 0; i < slot; ++i) {
            elems[e++] = n->elems[i];
            kids[c++] = n->kids[i];
        }
        elems[e++] = element;
        kids[c++] = left;
        kids[c++] = right;
        for (int i = slot; i < k; ++i) {
            elems[e++] = n->elems[i];
            kids[c++] = n->kids[i + 1];
        }

        if (e <= 3) {
            for (int i = 0; i < 3; ++i)
                n->elems[i] = i < e ? elems[i] : nullptr;
            for (int i = 0; i < 4; ++i)
                adopt(n, i, i < c ? kids[i] : nullptr);
            recount_path(n);
            return;
        }

        // Split: the first two elements go to a new left node, the last stays
        // here, and the third moves up between them.
        node* m = node_new();
        // Adding 25 to a leaf of 10, 20, 30 gives 10, 20, 25, 30: the new node takes 10 and 20, 30
        // stays here, and 25 goes up.
        m->elems[0] = elems[0];
        m->elems[1] = elems[1];
        for (int i = 0; i < 3; ++i)
            adopt(m, i, kids[i]);
        n->elems[0] = elems[3];
        n->elems[1] = n->elems[2] = nullptr;
        adopt(n, 0, kids[3]);
        adopt(n, 1, kids[4]);
        adopt(n, 2, nullptr);
        adopt(n, 3, nullptr);

        element = elems[2];
        left = m;
        right = n;
        if (!n->parent) {
            // Splitting the root adds a level above all leaves at once, which keeps their depth
            // equal. No recount is needed, since adopt sets both counts and there is no ancestor
            // left.
            node* root = node_new();
            root->elems[0] = element;
            adopt(root, 0, left);
            adopt(root, 1, right);
            tree->root = root;
            return;
        }
        // `n` is still linked from its parent, and the slot found there is where the two halves go
        // in its place.
        slot = child_slot(n->parent, n);
        n = n->parent;
    }
}

// Returns `element` when it was added, or the equal one already present. Nothing has changed in
// that second case, because nodes are altered only after the descent. With a comparison, `index`
// is ignored.
void* add(counted_tree* tree, void* element, int index)
{
    ENGINE_ASSERT("TREE234", element != nullptr);
    if (!tree->root) {
        tree->root = node_new();
        tree->root->elems[0] = element;
        return element;
    }

    node* n = tree->root;
    int slot = 0;
    for (;;) {
        if (tree->compare) {
            int k = node_elements(n);
            slot = k;
            for (int i = 0; i < k; ++i) {
                int c = tree->compare(element, n->elems[i]);
                if (c == 0)
                    return n->elems[i];
                if (c < 0) {
                    slot = i;
                    break;
                }
            }
        } else {
            slot = 0;
            // An index equal to the child's count means the end of that child. With counts 3 and
            // 2, index 5 passes the first child and its separator, leaving 1, and the element goes
            // into the second child at position 1.
            while (index > n->counts[slot]) {
                index -= n->counts[slot] + 1;
                ++slot;
                ENGINE_ASSERT("TREE234", slot < 4);
            }
        }
        if (!n->kids[slot])
            break;
        n = n->kids[slot];
    }
    insert_into(tree, n, slot, element, nullptr, nullptr);
    return element;
}

// Removes element `elem` and child `kid` of `n`, shifting the later ones left.
void shift_left(node* n, int elem, int kid)
{
    for (int i = elem; i < 2; ++i)
        n->elems[i] = n->elems[i + 1];
    n->elems[2] = nullptr;
    for (int i = kid; i < 3; ++i) {
        n->kids[i] = n->kids[i + 1];
        n->counts[i] = n->counts[i + 1];
    }
    n->kids[3] = nullptr;
    n->counts[3] = 0;
}

// Merges children `j` and `j + 1` of `n`, one element each, with their
// separator elems[j] into one node of three elements, kept in the right or the
// left child's memory; the other is freed. An emptied root gives way to the
// merged node.
node* merge_children(counted_tree* tree, node* n, int j, bool keep_right)
{
    // Both children are copied out first, because the merged node overwrites one of them.
    node* a = n->kids[j];
    node* b = n->kids[j + 1];
    void* elems[3] = {a->elems[0], n->elems[j], b->elems[0]};
    node* kids[4] = {a->kids[0], a->kids[1], b->kids[0], b->kids[1]};
    node* merged = keep_right ? b : a;
    node* freed = keep_right ? a : b;
    for (int i = 0; i < 3; ++i)
        merged->elems[i] = elems[i];
    for (int i = 0; i < 4; ++i)
        adopt(merged, i, kids[i]);
    checked_free(freed);

    // The merged node must be linked before the shift, which drops slot j + 1 and with it one of
    // the two old links. The total below `n` stays the same.
    n->kids[j] = merged;
    shift_left(n, j, j + 1);
    n->counts[j] = node_total(merged);

    // Only the root can run empty here, since remove_at enters other nodes only once they hold two
    // elements.
    if (!n->elems[0]) {
        ENGINE_ASSERT("TREE234", n == tree->root);
        merged->parent = nullptr;
        tree->root = merged;
        checked_free(n);
    }
    return merged;
}

// Gives child `ki` of `n`, which holds one element, a second one before the
// removal descends into it. Returns the node to descend into; `index` is
// adjusted to stay the same element.
node* widen_child(counted_tree* tree, node* n, int ki, int* index)
{
    node* sub = n->kids[ki];
    // The left sibling can spare an element. It moves up into `n`, the old separator comes down
    // into `sub`, and the sibling's last child crosses over. The total below `n` does not change,
    // so no ancestor needs a recount.
    if (ki > 0 && n->kids[ki - 1]->elems[1]) {
        node* sib = n->kids[ki - 1];
        int last = node_elements(sib) - 1;
        sub->elems[1] = sub->elems[0];
        sub->elems[0] = n->elems[ki - 1];
        for (int i = 2; i > 0; --i) {
            sub->kids[i] = sub->kids[i - 1];
            sub->counts[i] = sub->counts[i - 1];
        }
        adopt(sub, 0, sib->kids[last + 1]);
        n->elems[ki - 1] = sib->elems[last];
        sib->elems[last] = nullptr;
        sib->kids[last + 1] = nullptr;
        sib->counts[last + 1] = 0;
        // `sub` has gained a subtree and the separator in front, so the index moves on by both:
        // with 4 elements in that subtree, index 2 becomes 7.
        n->counts[ki - 1] = node_total(sib);
        n->counts[ki] = node_total(sub);
        *index += sub->counts[0] + 1;
        return sub;
    }
    // The mirror case: the gain lies behind the old element of `sub`, so the index stands.
    if (ki < 3 && n->kids[ki + 1] && n->kids[ki + 1]->elems[1]) {
        node* sib = n->kids[ki + 1];
        sub->elems[1] = n->elems[ki];
        adopt(sub, 2, sib->kids[0]);
        n->elems[ki] = sib->elems[0];
        shift_left(sib, 0, 0);
        n->counts[ki] = node_total(sub);
        n->counts[ki + 1] = node_total(sib);
        return sub;
    }
    // Neither neighbour can spare an element, so two nodes merge. The left one's elements and the
    // separator will come first, and their number must be added before the merge changes the
    // counts.
    if (ki > 0) {
        *index += n->counts[ki - 1] + 1;
        return merge_children(tree, n, ki - 1, true);
    }
    // Only the first child gets here. Its own memory is freed by the merge, so the caller must go
    // on with the returned node.
    return merge_children(tree, n, ki, true);
}

// The index must have been checked against the count. On each round `n` is either the root or
// holds at least two elements, so taking one from a leaf never leaves an empty node behind.
void* remove_at(counted_tree* tree, int index)
{
    node* n = tree->root;
    void* removed = nullptr;
    bool have_removed = false;
    for (;;) {
        int ki = 0;
        int ei = -1;
        for (;;) {
            // With counts 3 and 2, index 2 lies in the first child, index 3 becomes -1 and means
            // elems[0], and index 4 becomes 0, the first element of the second child.
            if (index < n->counts[ki])
                break;
            index -= n->counts[ki] + 1;
            if (index < 0) {
                ei = ki;
                break;
            }
            ++ki;
            ENGINE_ASSERT("TREE234", ki < 4);
        }

        if (ei < 0) {
            node* sub = n->kids[ki];
            n = sub->elems[1] ? sub : widen_child(tree, n, ki, &index);
            continue;
        }

        // Later rounds may remove the duplicate of an element that was copied up, but the caller
        // is owed the one found first.
        if (!have_removed) {
            removed = n->elems[ei];
            have_removed = true;
        }

        if (!n->kids[0]) {
            if (!n->parent && !n->elems[1]) {
                checked_free(n);
                tree->root = nullptr;
                return removed;
            }
            for (int i = ei; i < 2; ++i)
                n->elems[i] = n->elems[i + 1];
            n->elems[2] = nullptr;
            // The counts are lowered once, when an element really leaves; moves and merges on the
            // way down keep the totals.
            for (node* p = n; p->parent; p = p->parent)
                p->parent->counts[child_slot(p->parent, p)] -= 1;
            return removed;
        }

        node* before = n->kids[ei];
        node* after = n->kids[ei + 1];
        // An inner element is overwritten by its predecessor, the last element of the subtree
        // before it. The search then goes on for that predecessor's old place, at counts[ei] - 1.
        if (before->elems[1]) {
            node* m = before;
            while (m->kids[0])
                m = m->kids[node_elements(m)];
            n->elems[ei] = m->elems[node_elements(m) - 1];
            index = n->counts[ei] - 1;
            n = before;
        } else if (after->elems[1]) {
            // Otherwise the successor takes the place, and its old position is index 0 of the
            // subtree after it.
            node* m = after;
            while (m->kids[0])
                m = m->kids[0];
            n->elems[ei] = m->elems[0];
            index = 0;
            n = after;
        } else {
            // With one element on each side, the doomed element sinks into the middle of the
            // merged node. Child counts of 2 and 3 in front of it put it at index 6.
            n = merge_children(tree, n, ei, false);
            index = n->counts[0] + n->counts[1] + 1;
        }
    }
}

// A null key acts as greater than every element for REL234_LT and as less than every element for
// REL234_GT.
int relation_result_for_null_key(int relation)
{
    ENGINE_ASSERT("TREE234", relation == REL234_LT || relation == REL234_GT);
    return relation == REL234_LT ? 1 : -1;
}

}  // namespace

counted_tree* create234(compare234 compare)
{
    counted_tree* tree = checked_alloc_array<counted_tree>(1);
    tree->root = nullptr;
    tree->compare = compare;
    return tree;
}

void destroy234(counted_tree* tree)
{
    if (!tree)
        return;
    free_subtree(tree->root);
    checked_free(tree);
}

int count234(const counted_tree* tree)
{
    return tree->root ? node_total(tree->root) : 0;
}

void* insert234(counted_tree* tree, void* element)
{
    if (!tree->compare)
        return nullptr;
    return add(tree, element, 0);
}

void* insertat234(counted_tree* tree, void* element, int index)
{
    if (tree->compare || index < 0 || index > count234(tree))
        return nullptr;
    return add(tree, element, index);
}

void* item234(const counted_tree* tree, int index)
{
    if (index < 0 || index >= count234(tree))
        return nullptr;
    // The range check above guarantees that each child stepped into exists.
    const node* n = tree->root;
    for (;;) {
        int slot = 0;
        for (;;) {
            if (index < n->counts[slot])
                break;
            index -= n->counts[slot] + 1;
            if (index < 0)
                return n->elems[slot];
            ++slot;
            ENGINE_ASSERT("TREE234", slot < 4);
        }
        n = n->kids[slot];
    }
}

void* lookup234(const counted_tree* tree, const void* key, compare234 compare, int relation, int* index)
{
    ENGINE_ASSERT("TREE234", relation >= REL234_EXACT && relation <= REL234_AT_LEAST);
    int fixed = key ? 0 : relation_result_for_null_key(relation);
    if (!tree->root)
        return nullptr;
    // A replacement must agree with the tree's order. It may never return 0, as the timers'
    // context_first_compare does, to find the first of a run with REL234_AT_LEAST.
    if (!compare)
        compare = tree->compare;
    ENGINE_ASSERT("TREE234", key == nullptr || compare != nullptr);

    const node* n = tree->root;
    int idx = 0;
    bool found = false;
    while (n && !found) {
        int k = node_elements(n);
        int stop = k;
        for (int i = 0; i < k; ++i) {
            int c = key ? compare(key, n->elems[i]) : fixed;
            if (c < 0) {
                stop = i;
                break;
            }
            if (n->kids[i])
                idx += n->counts[i];
            if (c == 0) {
                found = true;
                break;
            }
            ++idx;
        }
        if (!found)
            n = n->kids[stop];
    }

    // Without an exact match, `idx` is the number of elements below the key. Among 10, 20, 30 the
    // key 25 gives 2, so the lesser neighbour is at 1 and the greater at 2.
    int at;
    if (found) {
        if (relation == REL234_LT)
            at = idx - 1;
        else if (relation == REL234_GT)
            at = idx + 1;
        else
            at = idx;
    } else {
        if (relation == REL234_EXACT)
            return nullptr;
        at = relation == REL234_LT || relation == REL234_AT_MOST ? idx - 1 : idx;
    }
    // The position may be -1 or the count when there is no such neighbour; item234 then returns
    // null.
    void* element = item234(tree, at);
    if (element && index)
        *index = at;
    return element;
}

void* find234(const counted_tree* tree, const void* key, compare234 compare)
{
    return lookup234(tree, key, compare, REL234_EXACT, nullptr);
}

void* removeat234(counted_tree* tree, int index)
{
    if (index < 0 || index >= count234(tree))
        return nullptr;
    return remove_at(tree, index);
}

void* remove234(counted_tree* tree, const void* key)
{
    // The key only has to compare equal; what comes back is the stored pointer, which may be a
    // different one.
    int index = 0;
    if (!tree->compare || !lookup234(tree, key, nullptr, REL234_EXACT, &index))
        return nullptr;
    return remove_at(tree, index);
}
