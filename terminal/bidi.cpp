// Bidirectional reordering and Arabic shaping (see bidi.h).
#include "terminal/bidi.h"

#include <algorithm>
#include <vector>

namespace {

// Both bounds belong to the range. `bidi_class_of` searches the table by halves, so its entries
// must be sorted by `first` and must not overlap.
struct bidi_class_range {
    uint32_t first, last;
    bidi_class cls;
};

// The table of pairs must be sorted by `from`, because `mirror_char` finds its entry by binary
// search.
struct bidi_mirror_pair {
    uint16_t from, to;
};

#include "terminal/bidi_tables.inc"

// During the explicit pass the top bits of a level remember the override in
// force before an embedding.
constexpr uint8_t LEVEL_FLAG_L = 0x80;
constexpr uint8_t LEVEL_FLAG_R = 0x40;
// Six bits hold levels up to 63. The highest embedding is 61 and the implicit rules reach at most
// 62 from there, so a level never runs into the flags.
constexpr uint8_t LEVEL_MASK = 0x3F;
// Deepest embedding the line may reach: levels stay clear of the flag bits.
constexpr uint8_t LEVEL_MAX = 61;

// Type of a leading NSM on a right-to-left paragraph: strong for nothing,
// neither number nor neutral.
constexpr uint8_t TYPE_OWN = 0xFF;

// The next level of right-to-left parity: 0 gives 1, 1 gives 3. From 61 the next would be 63, past
// LEVEL_MAX, so the level stays at 61.
uint8_t least_odd_above(uint8_t level)
{
    uint8_t next = (level & 1) ? level + 2 : level + 1;
    return next > LEVEL_MAX ? level : next;
}

// The next level of left-to-right parity: 0 gives 2, 1 gives 2. From 60 or 61 the next would be
// 62, so the level stays as it is.
uint8_t least_even_above(uint8_t level)
{
    uint8_t next = (level & 1) ? level + 1 : level + 2;
    return next > LEVEL_MAX ? level : next;
}

// Numbers count as right-to-left beside a neutral. By the time this is asked, W7 has turned the
// European numbers that follow left-to-right text into BIDI_L, so those are not caught here.
bool is_strong_or_number_r(uint8_t t)
{
    return t == BIDI_R || t == BIDI_EN || t == BIDI_AN;
}

enum joining : uint8_t { JOIN_U, JOIN_R, JOIN_D, JOIN_C, JOIN_L };

bool in_list(uint32_t c, const uint16_t* list, size_t n)
{
    return std::find(list, list + n, c) != list + n;
}

// How a letter connects to its neighbours. The bounds test turns away other characters before the
// lists are scanned; a character inside the bounds but in no list, such as 0x0621, joins nothing.
// 0x0640 joins on both sides but has no contextual forms, so `shape_arabic` copies it unchanged.
joining joining_type(uint32_t c)
{
    static const uint16_t right_single[] = {0x0627, 0x0629, 0x0671, 0x0688, 0x0691, 0x0698,
                                            0x06BA, 0x06C0, 0x06CB, 0x06D2};
    static const uint16_t dual_single[] = {0x0626, 0x0628, 0x064A, 0x06A4, 0x06A6, 0x06A9, 0x06AD, 0x06AF,
                                           0x06B1, 0x06B3, 0x06BB, 0x06BE, 0x06C1, 0x06CC};
    struct span {
        uint16_t a, b;
    };
    static const span right_spans[] = {{0x0622, 0x0625}, {0x062F, 0x0632}, {0x0648, 0x0649},
                                       {0x068C, 0x068E}, {0x06C5, 0x06C9}};
    static const span dual_spans[] = {{0x062A, 0x062E}, {0x0633, 0x063A}, {0x0641, 0x0647}, {0x0679, 0x067B},
                                      {0x067E, 0x0680}, {0x0683, 0x0684}, {0x0686, 0x0687}};
    if (c < 0x0621 || c > 0x06D2)
        return JOIN_U;
    if (c == 0x0640)
        return JOIN_C;
    if (in_list(c, right_single, std::size(right_single)))
        return JOIN_R;
    if (in_list(c, dual_single, std::size(dual_single)))
        return JOIN_D;
    for (const span& s : right_spans)
        if (c >= s.a && c <= s.b)
            return JOIN_R;
    for (const span& s : dual_spans)
        if (c >= s.a && c <= s.b)
            return JOIN_D;
    return JOIN_U;
}

// The table starts at 0x0621 and the index is not checked, so call this only for characters that
// `joining_type` gave JOIN_R or JOIN_D. The other forms follow the isolated one: +1 joined on the
// right, +2 on the left, +3 on both.
uint16_t isolated_form(uint32_t c)
{
    return ARABIC_ISOLATED[c - 0x0621];
}

}  // namespace

bidi_class bidi_class_of(uint32_t c)
{
    const bidi_class_range* begin = BIDI_CLASS_RANGES;
    const bidi_class_range* end = BIDI_CLASS_RANGES + std::size(BIDI_CLASS_RANGES);
    // Finds the first range that starts after `c`; the one before it is the only range that can
    // hold `c`. Characters in a gap between ranges, or below the first, count as BIDI_ON.
    auto it = std::upper_bound(begin, end, c, [](uint32_t v, const bidi_class_range& r) { return v < r.first; });
    if (it == begin)
        return BIDI_ON;
    --it;
    return c <= it->last ? it->cls : BIDI_ON;
}

bool bidi_is_right_to_left(uint32_t c)
{
    bidi_class t = bidi_class_of(c);
    // Wider than the test that starts a reordering: the codes RLE and RLO count here, while
    // `has_right_to_left_letter` looks for letters only.
    return t == BIDI_R || t == BIDI_AL || t == BIDI_RLE || t == BIDI_RLO;
}

uint16_t mirror_char(uint16_t c)
{
    const bidi_mirror_pair* begin = BIDI_MIRRORS;
    const bidi_mirror_pair* end = BIDI_MIRRORS + std::size(BIDI_MIRRORS);
    auto it = std::lower_bound(begin, end, c, [](const bidi_mirror_pair& p, uint16_t v) { return p.from < v; });
    // The search gives the first entry not below `c`, which may belong to a later character, hence
    // the equality test. A character without a pair is returned as it is.
    return it != end && it->from == c ? it->to : c;
}

namespace {

using bidi_levels = std::vector<uint8_t>;

bool has_right_to_left_letter(const bidi_char* line, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        bidi_class t = bidi_class_of(line[i].working);
        // Arabic numbers and explicit codes alone do not make a line worth reordering; it takes a
        // letter.
        if (t == BIDI_R || t == BIDI_AL)
            return true;
    }
    return false;
}

// P2, P3: the level of the first strong letter's direction.
uint8_t paragraph_level(const bidi_levels& own)
{
    // Numbers, spaces and neutrals are passed over: EN, WS, R gives level 1, although the line
    // starts with a number.
    for (uint8_t t : own) {
        if (t == BIDI_L)
            return 0;
        if (t == BIDI_R || t == BIDI_AL)
            return 1;
    }
    return 0;
}

// X1 to X9: the levels of embeddings and overrides. No stack is kept: see
// PDF below. The explicit codes then count as BN.
void resolve_explicit_levels(const bidi_levels& own, bidi_levels& types, bidi_levels& levels, uint8_t paragraph)
{
    const int32_t count = static_cast<int32_t>(own.size());
    uint8_t current = paragraph;
    int override_type = -1;  // -1 none, else BIDI_L or BIDI_R
    auto flag_of = [&]() -> uint8_t {
        return override_type == BIDI_L ? LEVEL_FLAG_L : override_type == BIDI_R ? LEVEL_FLAG_R : 0;
    };
    for (int32_t i = 0; i < count; ++i) {
        uint8_t t = own[i];
        switch (t) {
        case BIDI_RLE:
        case BIDI_LRE: {
            // The flag must be taken before `override_type` is cleared below, since it records the
            // override that the matching PDF has to bring back.
            uint8_t flag = flag_of();
            current = t == BIDI_RLE ? least_odd_above(current) : least_even_above(current);
            levels[i] = current | flag;
            override_type = -1;
            break;
        }
        case BIDI_RLO:
        case BIDI_LRO:
            current = t == BIDI_RLO ? least_odd_above(current) : least_even_above(current);
            levels[i] = current;
            override_type = t == BIDI_RLO ? BIDI_R : BIDI_L;
            // The override character itself becomes a strong character of its direction, so the
            // later rules see it as a letter.
            types[i] = override_type;
            break;
        case BIDI_PDF: {
            // Back to the level in force before the embedding that raised
            // the current one: the last earlier position below it. That
            // embedding's character, right after it, carries the override
            // that was in force then.
            int32_t j = i - 1;
            // With levels 0, 1, 1 before a PDF at current level 1, the walk stops at the first
            // position. The one after it is the opener, and the level returns to 0.
            while (j >= 0 && (levels[j] & LEVEL_MASK) >= current)
                --j;
            // Nothing earlier lies below the current level: the embedding began the line, or the
            // PDF has no partner. Either way the paragraph's state is restored.
            if (j < 0) {
                current = paragraph;
                override_type = -1;
            } else {
                const uint8_t opener = levels[j + 1];
                current = levels[j] & LEVEL_MASK;
                override_type = (opener & LEVEL_FLAG_L) ? BIDI_L : (opener & LEVEL_FLAG_R) ? BIDI_R : -1;
            }
            // The PDF stores the restored level, not the one it closes, so that a later PDF's walk
            // back stops here and does not run into this finished embedding.
            levels[i] = current;
            break;
        }
        case BIDI_WS:
        case BIDI_S:
            levels[i] = current;
            // Spaces and segment separators become plain neutrals for the rules that follow. Their
            // real classes survive in `own`, which `reset_whitespace_levels` needs.
            types[i] = override_type >= 0 ? override_type : BIDI_ON;
            break;
        default:
            levels[i] = current;
            if (override_type >= 0)
                types[i] = override_type;
            break;
        }
    }
    // The flags served only the PDFs above; they are cleared in every case
    // so that no later rule reads them as part of a level.
    for (auto& l : levels)
        l &= LEVEL_MASK;

    for (auto& t : types)
        if (t == BIDI_LRE || t == BIDI_LRO || t == BIDI_RLE || t == BIDI_RLO || t == BIDI_PDF)
            t = BIDI_BN;
}

// W1 to W7: non-spacing marks, European and Arabic numbers and their
// separators and terminators.
void resolve_weak_types(bidi_levels& types, uint8_t paragraph)
{
    // The line must not be empty, as the first element is read unconditionally;
    // `reorder_bidi_line` sees to that.
    const int32_t count = static_cast<int32_t>(types.size());
    // W1
    if (types[0] == BIDI_NSM)
        types[0] = paragraph == 0 ? uint8_t{BIDI_L} : TYPE_OWN;
    // Going forward lets a whole row of marks take the type of its base: AL, NSM, NSM becomes AL,
    // AL, AL.
    for (int32_t i = 1; i < count; ++i)
        if (types[i] == BIDI_NSM)
            types[i] = types[i - 1];
    // W2, W3
    auto strong_before = [&](int32_t i) -> int {
        for (int32_t j = i - 1; j >= 0; --j)
            if (types[j] == BIDI_L || types[j] == BIDI_R || types[j] == BIDI_AL)
                return types[j];
        return -1;
    };
    // This must come before AL is folded into R below, or a number after an Arabic letter could no
    // longer be told from one after a Hebrew letter.
    for (int32_t i = 0; i < count; ++i)
        if (types[i] == BIDI_EN && strong_before(i) == BIDI_AL)
            types[i] = BIDI_AN;
    for (auto& t : types)
        if (t == BIDI_AL)
            t = BIDI_R;
    // W4
    for (int32_t i = 1; i + 1 < count; ++i) {
        // Only a single separator between two numbers of the same kind joins them. In "1,2" the
        // comma becomes EN; in "1,,2" neither comma has a number on both sides, and W6 makes both
        // neutral.
        if (types[i] == BIDI_ES && types[i - 1] == BIDI_EN && types[i + 1] == BIDI_EN)
            types[i] = BIDI_EN;
        else if (types[i] == BIDI_CS && types[i - 1] == BIDI_EN && types[i + 1] == BIDI_EN)
            types[i] = BIDI_EN;
        else if (types[i] == BIDI_CS && types[i - 1] == BIDI_AN && types[i + 1] == BIDI_AN)
            types[i] = BIDI_AN;
    }
    // W5
    for (int32_t i = 0; i < count; ++i) {
        if (types[i] != BIDI_ET)
            continue;
        // A terminator changed here is the number that the next one finds before it, so a row of
        // them after a number is converted one at a time.
        if ((i > 0 && types[i - 1] == BIDI_EN) || (i + 1 < count && types[i + 1] == BIDI_EN)) {
            types[i] = BIDI_EN;
            continue;
        }
        // A row of terminators before a number: look past the row, and change all of it only if a
        // European number ends it. ET, ET, EN becomes EN, EN, EN.
        int32_t j = i;
        while (j < count && types[j] == BIDI_ET)
            ++j;
        if (j < count && types[j] == BIDI_EN)
            for (int32_t k = i; k < j; ++k)
                types[k] = BIDI_EN;
    }
    // W6
    for (auto& t : types)
        if (t == BIDI_ES || t == BIDI_ET || t == BIDI_CS)
            t = BIDI_ON;
    // W7
    for (int32_t i = 0; i < count; ++i) {
        if (types[i] != BIDI_EN)
            continue;
        // The nearest L or R before the number decides. After L it becomes L and stays in the flow
        // of that text; after R, or with neither before it, it remains EN and gets a level of its
        // own later.
        for (int32_t j = i - 1; j >= 0; --j) {
            if (types[j] == BIDI_L) {
                types[i] = BIDI_L;
                break;
            }
            if (types[j] == BIDI_R)
                break;
        }
    }
}

// N1, N2: neutrals between two of one direction take it, the others the
// direction of their level.
void resolve_neutral_types(bidi_levels& types, const bidi_levels& levels)
{
    const int32_t count = static_cast<int32_t>(types.size());
    // N1
    if (count > 1 && types[0] == BIDI_ON) {
        if (is_strong_or_number_r(types[1]))
            types[0] = BIDI_R;
        else if (types[1] == BIDI_L)
            types[0] = BIDI_L;
    }
    for (int32_t i = 1; i + 1 < count; ++i) {
        if (types[i] != BIDI_ON)
            continue;
        uint8_t before = types[i - 1];
        int32_t j = i;
        // Stopping at the last index keeps `types[j]` within the array. If the neutrals run to the
        // end of the line, `after` is itself BIDI_ON and the run is left to N2.
        while (j < count - 1 && types[j] == BIDI_ON)
            ++j;
        uint8_t after = types[j];
        if (before == BIDI_L && after == BIDI_L) {
            for (int32_t k = i; k < j; ++k)
                types[k] = BIDI_L;
        } else if (is_strong_or_number_r(before) && is_strong_or_number_r(after)) {
            for (int32_t k = i; k < j; ++k)
                types[k] = BIDI_R;
        }
        // Resumes at `j` after the loop's increment. As `j` has moved at least one past `i`, the
        // loop always advances.
        i = j - 1;
    }
    if (count > 1 && types[count - 1] == BIDI_ON) {
        if (is_strong_or_number_r(types[count - 2]))
            types[count - 1] = BIDI_R;
        else if (types[count - 2] == BIDI_L)
            types[count - 1] = BIDI_L;
    }
    // N2
    for (int32_t i = 0; i < count; ++i)
        if (types[i] == BIDI_ON)
            types[i] = (levels[i] & 1) ? BIDI_R : BIDI_L;
}

// I1, I2.
void resolve_implicit_levels(const bidi_levels& types, bidi_levels& levels)
{
    // At level 0, R goes to 1 and a remaining number to 2; at level 1, L and numbers go to 2.
    // Numbers thus end on an even level and are reversed an even number of times, which keeps
    // their digits in reading order.
    for (size_t i = 0; i < types.size(); ++i) {
        uint8_t t = types[i];
        if ((levels[i] & 1) == 0) {
            if (t == BIDI_R)
                levels[i] += 1;
            else if (t == BIDI_AN || t == BIDI_EN)
                levels[i] += 2;
        } else if (t == BIDI_L || t == BIDI_EN || t == BIDI_AN) {
            levels[i] += 1;
        }
    }
}

// L1, on the characters' own classes: trailing white space, and separators
// with the white space before them, go back to the paragraph level.
void reset_whitespace_levels(const bidi_levels& own, bidi_levels& levels, uint8_t paragraph)
{
    // `own` is used because the resolved types no longer tell spaces from other neutrals.
    const int32_t count = static_cast<int32_t>(own.size());
    int32_t last_non_ws = count - 1;
    while (last_non_ws > 0 && own[last_non_ws] == BIDI_WS)
        --last_non_ws;
    for (int32_t i = std::max<int32_t>(last_non_ws + 1, 1); i < count; ++i)
        levels[i] = paragraph;
    for (int32_t i = 0; i < count; ++i) {
        if (own[i] != BIDI_B && own[i] != BIDI_S)
            continue;
        levels[i] = paragraph;
        // In a left-to-right paragraph, spaces before a tab that follow Hebrew text go back to
        // level 0 and so stay next to the tab instead of moving with the letters.
        for (int32_t j = i - 1; j >= 0 && own[j] == BIDI_WS; --j)
            levels[j] = paragraph;
    }
}

// Must run before `reverse_runs`: `levels` is indexed by logical position and is not reordered
// with the characters. Only `working` changes, so `stored` keeps the original character.
void mirror_odd_levels(bidi_char* line, const bidi_levels& levels)
{
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i] & 1)
            line[i].working = mirror_char(line[i].working);
}

// L2: from the highest level down to 1, every run at that level or above
// is reversed.
void reverse_runs(bidi_char* line, const bidi_levels& levels)
{
    const int32_t count = static_cast<int32_t>(levels.size());
    // Needs at least one level, since the result is dereferenced.
    uint8_t highest = *std::max_element(levels.begin(), levels.end());
    for (uint8_t level = highest; level >= 1; --level) {
        for (int32_t i = 0; i < count;) {
            if (levels[i] < level) {
                ++i;
                continue;
            }
            int32_t j = i;
            while (j < count && levels[j] >= level)
                ++j;
            // Whole elements move, so each keeps its `column`. `levels` can stay in logical order,
            // because a higher run lies entirely inside the lower run reversed later. Characters A
            // B 1 2 at levels 1 1 2 2 become A B 2 1, then 1 2 B A.
            std::reverse(line + i, line + j);
            i = j;
        }
    }
}

}  // namespace

int32_t reorder_bidi_line(bidi_char* line, int32_t count)
{
    if (count <= 0 || !has_right_to_left_letter(line, count))
        return 0;

    // `own` keeps the original classes for the paragraph level and the white space rule, `types`
    // is rewritten by each step, and `levels` is filled by the explicit pass.
    bidi_levels own(count), types(count), levels(count);
    for (int32_t i = 0; i < count; ++i)
        own[i] = types[i] = bidi_class_of(line[i].working);
    const uint8_t paragraph = paragraph_level(own);

    // The order is fixed: neutrals need numbers settled and explicit levels known, implicit levels
    // need every neutral resolved, and the white space reset must have the last word on levels
    // before mirroring and reversal use them.
    resolve_explicit_levels(own, types, levels, paragraph);
    resolve_weak_types(types, paragraph);
    resolve_neutral_types(types, levels);
    resolve_implicit_levels(types, levels);
    reset_whitespace_levels(own, levels, paragraph);
    mirror_odd_levels(line, levels);
    reverse_runs(line, levels);
    return 1;
}

// `to` must not overlap `from`: neighbours are read from `from` while `to` is written, and a
// letter already replaced by its shaped form would no longer be recognised as joining.
void shape_arabic(const bidi_char* from, bidi_char* to, int32_t count)
{
    auto type_at = [&](int32_t i) { return i < 0 || i >= count ? JOIN_U : joining_type(from[i].working); };
    for (int32_t i = 0; i < count; ++i)
        to[i] = from[i];
    for (int32_t i = 0; i < count; ++i) {
        uint32_t c = from[i].working;
        joining self = joining_type(c);
        // In display order the element to the right is the letter read before this one, and the
        // one to the left is read after it. Beyond either end nothing joins.
        joining right = type_at(i + 1), left = type_at(i - 1);
        bool right_joins = right == JOIN_L || right == JOIN_D || right == JOIN_C;
        bool left_joins = left == JOIN_R || left == JOIN_D || left == JOIN_C;
        if (self == JOIN_R) {
            to[i].working = isolated_form(c) + (right_joins ? 1 : 0);
        } else if (self == JOIN_D) {
            // Lam followed by an alef, which stands to its left in display order, is shown as one
            // ligature. 0x0627 beside it gives 0xFEFB, or 0xFEFC when the letter on the right
            // joins too.
            if (c == 0x0644 && i > 0) {
                uint16_t ligature = 0;
                switch (from[i - 1].working) {
                case 0x0622: ligature = 0xFEF5; break;
                case 0x0623: ligature = 0xFEF7; break;
                case 0x0625: ligature = 0xFEF9; break;
                case 0x0627: ligature = 0xFEFB; break;
                }
                if (ligature) {
                    to[i].working = ligature + (right_joins ? 1 : 0);
                    // The alef's cell becomes a space so that the row keeps its number of columns.
                    // Its own shaped form was written one step earlier and is overwritten here,
                    // which relies on the loop running upwards.
                    to[i - 1].working = 0x0020;
                    continue;
                }
            }
            uint16_t isolated = isolated_form(c);
            if (right_joins)
                to[i].working = isolated + (left_joins ? 3 : 1);
            else
                to[i].working = isolated + (left_joins ? 2 : 0);
        }
    }
}
