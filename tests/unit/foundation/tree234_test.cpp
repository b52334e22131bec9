/*
 * Runs a counted 2-3-4 tree and a plain vector side by side: the same operation is applied to
 * both, then the tree is walked and compared with the vector. The recursive walk checks each node,
 * checked_contents adds the whole-tree checks and returns the elements in order, and the tests
 * compare that list with their model. A tree created with a comparison is sorted, one created with
 * a null comparison is positional, and each mode has its own random test. Elements are pointers
 * into the fixture's integers, so many checks compare addresses and not just values.
 */
#include "foundation/tree234.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "foundation/fatal.h"

namespace {

// Compares instead of subtracting, as a difference of two ints could overflow.
int compare_ints(const void* key, const void* element)
{
    int a = *static_cast<const int*>(key);
    int b = *static_cast<const int*>(element);
    return a < b ? -1 : a > b ? 1 : 0;
}

int value_of(const void* element)
{
    return *static_cast<const int*>(element);
}

// Walks the whole tree checking the node invariants and returns the elements
// in order. Failures are reported through gtest; `depth` collects leaf depths.
void walk(const counted_tree_node* n, const counted_tree_node* parent, int depth, std::vector<int>& leaf_depths,
          std::vector<void*>& out, int32_t& total)
{
    EXPECT_EQ(n->parent, parent);
    int k = 0;
    // Counts only the leading non-null slots; the loop below then fails on an element that sits
    // behind a gap.
    while (k < 3 && n->elems[k])
        ++k;
    EXPECT_GE(k, 1);
    for (int i = k; i < 3; ++i)
        EXPECT_EQ(n->elems[i], nullptr) << "elements are contiguous";
    // The first child alone decides whether the node is a leaf, and the loop holds the other slots
    // to that. A leaf must have no children, an inner node one more than its elements: with k = 2,
    // slots 0 to 2 are filled and slot 3 is null.
    bool leaf = n->kids[0] == nullptr;
    total = 0;
    for (int i = 0; i < 4; ++i) {
        bool expected = !leaf && i <= k;
        EXPECT_EQ(n->kids[i] != nullptr, expected) << "child " << i << " of a node with " << k << " elements";
        int32_t sub = 0;
        if (n->kids[i])
            walk(n->kids[i], n, depth + 1, leaf_depths, out, sub);
        // For an absent child sub is still 0, so a stale count left beside a null child fails too.
        EXPECT_EQ(n->counts[i], sub) << "count of child " << i;
        total += sub;
        // Element i follows everything under child i and precedes child i + 1, so pushing it here
        // makes the output in-order.
        if (i < k) {
            out.push_back(n->elems[i]);
            ++total;
        }
    }
    if (leaf)
        leaf_depths.push_back(depth);
}

std::vector<void*> checked_contents(const counted_tree* tree)
{
    std::vector<void*> out;
    if (!tree->root) {
        EXPECT_EQ(count234(tree), 0);
        return out;
    }
    std::vector<int> depths;
    int32_t total = 0;
    walk(tree->root, nullptr, 0, depths, out, total);
    // Looks for two neighbouring depths that differ; reaching the end means that all are equal.
    EXPECT_EQ(std::adjacent_find(depths.begin(), depths.end(), std::not_equal_to<>()), depths.end())
        << "all leaves at one depth";
    EXPECT_EQ(total, static_cast<int32_t>(out.size()));
    EXPECT_EQ(count234(tree), static_cast<int>(out.size()));
    return out;
}

class Tree234 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each value equals its index. The vector must not be resized after this, since the trees
        // hold pointers into it.
        values.resize(20000);
        std::iota(values.begin(), values.end(), 0);
    }
    void TearDown() override { destroy234(tree); }

    void* element(int v) { return &values[static_cast<size_t>(v)]; }

    void expect_sorted_matches(const std::vector<int>& model)
    {
        std::vector<void*> got = checked_contents(tree);
        // A fatal failure here leaves only this helper, not the calling test. The size check must
        // come first, because the loop indexes the model by the tree's positions.
        ASSERT_EQ(got.size(), model.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(value_of(got[i]), model[i]) << "in-order position " << i;
    }

    std::vector<int> values;
    counted_tree* tree = nullptr;
};

TEST_F(Tree234, InOrderInsertShuffledRemovalKeepsCountsAndOrder)
{
    tree = create234(compare_ints);
    const int n = 10000;
    std::vector<int> model;
    for (int v = 1; v <= n; ++v) {
        ASSERT_EQ(insert234(tree, element(v)), element(v));
        model.push_back(v);
        if (v % 97 == 0 || v == n)
            expect_sorted_matches(model);
    }
    std::mt19937 rng(1234);
    std::vector<int> order(model);
    std::shuffle(order.begin(), order.end(), rng);
    int step = 0;
    for (int v : order) {
        // The key is the loop's own copy, at another address than the element, so the result shows
        // that the stored pointer comes back and not the key.
        ASSERT_EQ(remove234(tree, &v), element(v));
        model.erase(std::lower_bound(model.begin(), model.end(), v));
        ASSERT_EQ(count234(tree), static_cast<int>(model.size()));
        // A full walk every step would be quadratic; the small end, where the
        // root collapses, is checked every step.
        if (++step % 53 == 0 || model.size() < 300) {
            expect_sorted_matches(model);
            // The probe may equal the size, one past the last index, where null is expected.
            // Adding 1 also avoids a modulo by zero once the model is empty.
            int probe = static_cast<int>(rng() % (model.size() + 1));
            EXPECT_EQ(item234(tree, probe), probe < static_cast<int>(model.size()) ? element(model[probe]) : nullptr);
        }
    }
    EXPECT_EQ(tree->root, nullptr);
}

// Random inserts, duplicate inserts, removals by key and by index and every
// relation of lookup234, each step checked against a sorted vector.
TEST_F(Tree234, SortedRandomOperationsMatchModel)
{
    tree = create234(compare_ints);
    std::vector<int> model;
    std::mt19937 rng(42);
    for (int step = 0; step < 6000; ++step) {
        int v = static_cast<int>(rng() % 600) * 2;  // even values: odd keys fall between
        // Found before the tree is touched and valid until the model changes, so it serves as both
        // the insertion point and the erase position.
        auto pos = std::lower_bound(model.begin(), model.end(), v);
        bool present = pos != model.end() && *pos == v;
        switch (rng() % 4) {
        case 0:
        case 1:
            // A duplicate insert returns the element already stored, which is the same address
            // here, so the expected result doesn't depend on presence; only the model's update
            // does.
            ASSERT_EQ(insert234(tree, element(v)), element(v));
            if (!present)
                model.insert(pos, v);
            break;
        case 2:
            ASSERT_EQ(remove234(tree, &v), present ? element(v) : nullptr);
            if (present)
                model.erase(pos);
            break;
        case 3: {
            // Ranges from -1 to the size inclusive: with 3 elements, -1 to 3, of which 0 to 2 are
            // valid.
            int i = static_cast<int>(rng() % (model.size() + 2)) - 1;
            bool valid = i >= 0 && i < static_cast<int>(model.size());
            ASSERT_EQ(removeat234(tree, i), valid ? element(model[static_cast<size_t>(i)]) : nullptr);
            if (valid)
                model.erase(model.begin() + i);
            break;
        }
        }
        expect_sorted_matches(model);

        // Ranges from -1 to 1201, so keys also fall below the smallest possible value, 0, and
        // above the largest, 1198.
        int key = static_cast<int>(rng() % 1203) - 1;
        // These two bounds yield every relation. For 10, 20, 30 and key 20, lo is at 20 and hi at
        // 30, so "less than" gives 10 and "at most" gives 20. For key 25 both are at 30, and both
        // relations give 20.
        auto lo = std::lower_bound(model.begin(), model.end(), key);
        auto hi = std::upper_bound(model.begin(), model.end(), key);
        auto expect = [&](int relation, std::vector<int>::iterator it) {
            int index = -99;
            void* got = lookup234(tree, &key, nullptr, relation, &index);
            if (it == model.end()) {
                EXPECT_EQ(got, nullptr) << "relation " << relation << " key " << key;
                EXPECT_EQ(index, -99) << "index untouched when nothing is returned";
            } else {
                ASSERT_NE(got, nullptr) << "relation " << relation << " key " << key;
                EXPECT_EQ(value_of(got), *it);
                EXPECT_EQ(index, it - model.begin());
            }
        };
        // The end iterator stands for "no such element", so stepping back from the first one gives
        // end.
        auto before = [&](std::vector<int>::iterator it) { return it == model.begin() ? model.end() : it - 1; };
        expect(REL234_EXACT, lo != hi ? lo : model.end());
        expect(REL234_LT, before(lo));
        expect(REL234_AT_MOST, before(hi));
        expect(REL234_GT, hi);
        expect(REL234_AT_LEAST, lo);
    }
}

TEST_F(Tree234, PositionalRandomOperationsMatchModel)
{
    tree = create234(nullptr);
    std::vector<void*> model;
    std::mt19937 rng(7);
    int next = 0;
    for (int step = 0; step < 6000; ++step) {
        int size = static_cast<int>(model.size());
        // Inserting three times in five makes the tree grow over the run while removals still mix
        // in.
        if (rng() % 5 < 3) {
            int i = static_cast<int>(rng() % (size + 3)) - 1;  // -1 and size + 1 are out of range
            // At most 6000 elements are taken, so the index never wraps and no address is used
            // twice; a misplaced element can't pass for another.
            void* e = element(next++ % 20000);
            bool valid = i >= 0 && i <= size;
            ASSERT_EQ(insertat234(tree, e, i), valid ? e : nullptr) << "index " << i << " of " << size;
            if (valid)
                model.insert(model.begin() + i, e);
        } else {
            int i = static_cast<int>(rng() % (size + 2)) - 1;
            bool valid = i >= 0 && i < size;
            ASSERT_EQ(removeat234(tree, i), valid ? model[static_cast<size_t>(i)] : nullptr);
            if (valid)
                model.erase(model.begin() + i);
        }
        ASSERT_EQ(checked_contents(tree), model);
        int probe = static_cast<int>(rng() % (model.size() + 2)) - 1;
        bool valid = probe >= 0 && probe < static_cast<int>(model.size());
        EXPECT_EQ(item234(tree, probe), valid ? model[static_cast<size_t>(probe)] : nullptr);
    }
}

TEST_F(Tree234, ModeMismatchAndEdgesDoNothing)
{
    tree = create234(nullptr);
    EXPECT_EQ(insert234(tree, element(1)), nullptr) << "insert234 needs a sorted tree";
    EXPECT_EQ(insertat234(tree, element(1), 1), nullptr) << "past the end of an empty tree";
    EXPECT_EQ(insertat234(tree, element(2), 0), element(2));
    EXPECT_EQ(insertat234(tree, element(3), 1), element(3)) << "at the count appends";
    EXPECT_EQ(insertat234(tree, element(1), 0), element(1)) << "at 0 prepends";
    EXPECT_EQ(insertat234(tree, element(4), 4), nullptr);
    EXPECT_EQ(checked_contents(tree), (std::vector<void*>{element(1), element(2), element(3)}));
    EXPECT_EQ(remove234(tree, &values[2]), nullptr) << "remove234 needs a sorted tree";

    // The fixture destroys only its own tree, so this second one is destroyed at the end of the
    // test.
    counted_tree* sorted = create234(compare_ints);
    EXPECT_EQ(insertat234(sorted, element(5), 0), nullptr);
    EXPECT_EQ(insert234(sorted, element(5)), element(5));
    int five = 5;  // a different object that compares equal
    EXPECT_EQ(insert234(sorted, &five), element(5));
    EXPECT_EQ(count234(sorted), 1);
    EXPECT_EQ(removeat234(sorted, 0), element(5));
    EXPECT_EQ(sorted->root, nullptr);
    EXPECT_EQ(count234(sorted), 0);
    EXPECT_EQ(item234(sorted, 0), nullptr);
    EXPECT_EQ(lookup234(sorted, nullptr, nullptr, REL234_LT, nullptr), nullptr);
    destroy234(sorted);
}

TEST_F(Tree234, LookupRelationsTable)
{
    tree = create234(compare_ints);
    for (int v : {10, 20, 30})
        insert234(tree, element(v));
    struct Case {
        int key;
        int relation;
        int expected;  // -1: none
    } cases[] = {
        {20, REL234_EXACT, 20},    {20, REL234_LT, 10},      {20, REL234_AT_MOST, 20}, {20, REL234_GT, 30},
        {20, REL234_AT_LEAST, 20}, {25, REL234_EXACT, -1},   {25, REL234_AT_MOST, 20}, {25, REL234_AT_LEAST, 30},
        {25, REL234_LT, 20},       {25, REL234_GT, 30},      {10, REL234_LT, -1},      {30, REL234_GT, -1},
        {5, REL234_AT_MOST, -1},   {35, REL234_AT_LEAST, -1}, {35, REL234_LT, 30},     {5, REL234_GT, 10},
    };
    for (const Case& c : cases) {
        void* got = lookup234(tree, &c.key, nullptr, c.relation, nullptr);
        if (c.expected < 0)
            EXPECT_EQ(got, nullptr) << c.key << " relation " << c.relation;
        else
            EXPECT_EQ(got, element(c.expected)) << c.key << " relation " << c.relation;
    }
    int index = -1;
    // With a null key, "less than" starts from beyond the end and gives the last element, and
    // "greater than" gives the first. Other relations have no such meaning; "at least" is fatal,
    // as checked below.
    EXPECT_EQ(lookup234(tree, nullptr, nullptr, REL234_LT, &index), element(30));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(lookup234(tree, nullptr, nullptr, REL234_GT, &index), element(10));
    EXPECT_EQ(index, 0);
    EXPECT_THROW(lookup234(tree, nullptr, nullptr, REL234_AT_LEAST, nullptr), session_fatal);
}

// A caller's comparison replaces the tree's, with the key always first: here a
// text key finds an integer element.
TEST_F(Tree234, FindWithCallerComparison)
{
    tree = create234(compare_ints);
    for (int v : {3, 1, 4, 15, 9, 2, 6})
        insert234(tree, element(v));
    // The two arguments have different types, so this works only while the key comes first;
    // swapped, an integer would be parsed as text.
    auto by_text = [](const void* key, const void* e) {
        int k = std::stoi(static_cast<const char*>(key));
        int v = value_of(e);
        return k < v ? -1 : k > v ? 1 : 0;
    };
    EXPECT_EQ(find234(tree, "9", by_text), element(9));
    EXPECT_EQ(find234(tree, "7", by_text), nullptr);
    int four = 4;
    // A null comparison falls back to the one the tree was created with.
    EXPECT_EQ(find234(tree, &four, nullptr), element(4));
}

}  // namespace
