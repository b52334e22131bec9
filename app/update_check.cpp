/*
 * Decides whether an offered version should replace the running one and in what order the steps
 * happen, without performing any of them. run() is a coroutine that awaits perform() for each
 * step; perform() names the step in pending_ and suspends. The caller carries it out and calls
 * complete(), which stores the result and resumes the coroutine up to its next step or its
 * outcome. succeeded_ and text_ carry only the latest result, so what is needed later is copied
 * out.
 */
#include "app/update_check.h"

#include <utility>

namespace {

// Nine digits always fit a 32-bit part.
constexpr size_t part_digits_limit = 9;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// Reads one number and then either the end or a dot per turn. "1.10.3" gives {1, 10, 3, 0}; an
// empty text, "1.", "1..2" and "1.2.3.4.5" all give nothing. The length limit applies to the text
// before trimming.
std::optional<program_version> parse_program_version(std::string_view text)
{
    if (text.size() > UPDATE_VERSION_TEXT_LIMIT)
        return std::nullopt;
    text = trimmed(text);
    program_version version;
    size_t count = 0;
    size_t at = 0;
    while (true) {
        // Reached after a dot, so a fifth part is refused before it could be written past the
        // array.
        if (count == version.parts.size())
            return std::nullopt;
        size_t digits = 0;
        uint32_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (++digits > part_digits_limit)
                return std::nullopt;
            value = value * 10 + uint32_t(text[at] - '0');
            at++;
        }
        if (digits == 0)
            return std::nullopt;
        version.parts[count++] = value;
        if (at == text.size())
            return version;
        if (text[at] != '.')
            return std::nullopt;
        at++;
    }
}

// Compares numbers, not text: "1.10" is newer than "1.9" because 10 > 9 in the second part.
int compare_program_versions(const program_version& a, const program_version& b)
{
    for (size_t i = 0; i < a.parts.size(); i++) {
        if (a.parts[i] != b.parts[i])
            return a.parts[i] < b.parts[i] ? -1 : 1;
    }
    return 0;
}

bool update_is_newer(std::string_view own, std::string_view offered)
{
    std::optional<program_version> mine = parse_program_version(own);
    std::optional<program_version> theirs = parse_program_version(offered);
    return mine && theirs && compare_program_versions(*theirs, *mine) > 0;
}

update_check::update_check(std::string own_version, update_refusal refusal)
    : own_version_(std::move(own_version)), refusal_(std::move(refusal))
{
}

// Does nothing if a phase already exists, so a repeated call does not begin a second check.
void update_check::start()
{
    if (phase_.valid())
        return;
    phase_ = run();
    phase_.resume();
}

void update_check::complete(bool succeeded, std::string_view text)
{
    if (pending_ == update_step::none)
        return;
    // Both results are stored before the resume, because the coroutine reads them as soon as it
    // continues.
    succeeded_ = succeeded;
    text_.assign(text);
    phase_.resume();
}

// pending_ is cleared only after the resume, so complete() accepts a result exactly while a step
// is waiting.
phase update_check::perform(update_step step)
{
    pending_ = step;
    co_await phase_wait_input{};
    pending_ = update_step::none;
    co_return succeeded_ ? 1 : 0;
}

// Each result is taken into a local before it is tested: GCC 12 compiles a
// coroutine whose first await stands in an if's condition into one whose
// body never runs.
phase update_check::run()
{
    bool done = co_await perform(update_step::fetch_version);
    if (!done) {
        outcome_ = update_outcome::no_version;
        co_return 0;
    }
    if (!update_is_newer(own_version_, text_)) {
        outcome_ = update_outcome::up_to_date;
        co_return 0;
    }
    // A copy, since the next complete() replaces text_.
    offered_ = std::string(trimmed(text_));
    std::optional<program_version> refused = parse_program_version(refusal_.version);
    // Dereferencing the parsed offer is sound here: update_is_newer has already parsed the same
    // text. The comparison is by number, so a refused "1.2" also holds back "1.2.0".
    if (refusal_.recent && refused && compare_program_versions(*refused, *parse_program_version(offered_)) == 0) {
        outcome_ = update_outcome::refused_before;
        co_return 0;
    }
    done = co_await perform(update_step::ask_user);
    if (!done) {
        outcome_ = update_outcome::declined;
        co_return 0;
    }
    // A failed download removes what it wrote itself.
    done = co_await perform(update_step::fetch_program);
    if (!done) {
        outcome_ = update_outcome::download_failed;
        co_return 0;
    }
    done = co_await perform(update_step::verify_program);
    if (!done) {
        // Saved before the next step, whose complete() overwrites text_.
        refusal_reason_ = text_;
        // The results of these three steps are not looked at: the check ends as rejected even if
        // one fails. The outcome is set after them so that done() stays false while they are
        // pending.
        co_await perform(update_step::delete_program);
        co_await perform(update_step::record_refusal);
        co_await perform(update_step::report_refusal);
        outcome_ = update_outcome::rejected;
        co_return 0;
    }
    done = co_await perform(update_step::start_swap);
    if (!done) {
        co_await perform(update_step::delete_program);
        outcome_ = update_outcome::install_failed;
        co_return 0;
    }
    co_await perform(update_step::record_time);
    co_await perform(update_step::end_program);
    outcome_ = update_outcome::installing;
    co_return 1;
}
