// Resumable protocol phases.
//
// A phase that has to wait for input (a proxy negotiation, a key exchange, a
// login prompt) is written as straight-line code in a C++20 coroutine of type
// `phase`. When it needs more input it suspends with `co_await
// phase_wait_input{}`; its locals and resume point survive in the coroutine
// frame. The owner calls `resume()` whenever new input has arrived and reads
// what the phase consumed from its own state.
//
// A phase may await another phase (`co_await sub_phase(...)`): the child runs
// at once, and while it waits for input the whole chain waits; the next
// `resume()` of the outermost phase continues the innermost one. An exception
// thrown inside (a session_fatal) reaches the caller of `resume()`.
//
// A phase is never resumed from inside itself: something the running phase
// calls (text shown in the terminal, which answers a query in it at once)
// may come back to the owner with new input, and resuming the phase's own
// frame there would run it on a stack it is still using. `resume()` on a
// running phase does nothing and returns false; the owner keeps that input
// and hands it over once the outer `resume()` has returned (`running()`
// tells it which case it is in).
//
// This is the engine's one technique for resumable phases.
#pragma once

#include <coroutine>
#include <exception>
#include <utility>

class phase {
public:
    struct promise_type;
    using handle = std::coroutine_handle<promise_type>;

    struct promise_type {
        int result = 0;
        std::exception_ptr error;
        handle parent;          // the phase awaiting this one, if any
        handle* root_leaf = nullptr;  // the outermost phase's innermost running phase

        phase get_return_object() { return phase(handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }

        struct final_awaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(handle self) noexcept
            {
                promise_type& p = self.promise();
                if (p.parent) {
                    if (p.root_leaf)
                        *p.root_leaf = p.parent;
                    return p.parent;
                }
                return std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        final_awaiter final_suspend() noexcept { return {}; }
        void return_value(int value) { result = value; }
        void unhandled_exception() { error = std::current_exception(); }
    };

    phase() = default;
    phase(phase&& other) noexcept
        : coroutine_(std::exchange(other.coroutine_, {})), leaf_(other.leaf_), running_(other.running_)
    {
        if (coroutine_)
            rebind_leaf();
    }
    phase& operator=(phase&& other) noexcept
    {
        if (this != &other) {
            destroy();
            coroutine_ = std::exchange(other.coroutine_, {});
            leaf_ = other.leaf_;
            running_ = other.running_;
            if (coroutine_)
                rebind_leaf();
        }
        return *this;
    }
    phase(const phase&) = delete;
    phase& operator=(const phase&) = delete;
    ~phase() { destroy(); }

    bool valid() const { return static_cast<bool>(coroutine_); }
    bool done() const { return !coroutine_ || coroutine_.done(); }
    int result() const { return coroutine_ ? coroutine_.promise().result : 0; }
    // True while the phase runs, that is inside its own resume().
    bool running() const { return running_; }

    // Runs the phase until it waits for input or ends. Returns true once it has
    // ended. A condition thrown inside is raised here. Called while the phase
    // runs, it does nothing and returns false.
    bool resume()
    {
        if (done())
            return true;
        if (running_)
            return false;
        if (!leaf_)
            leaf_ = coroutine_;
        coroutine_.promise().root_leaf = &leaf_;
        running_ = true;
        leaf_.resume();
        running_ = false;
        propagate_error();
        return coroutine_.done();
    }

    // Awaiting a phase from inside another phase runs it as a sub-phase.
    struct awaiter {
        handle child;
        bool await_ready() { return !child || child.done(); }
        std::coroutine_handle<> await_suspend(handle parent)
        {
            child.promise().parent = parent;
            child.promise().root_leaf = parent.promise().root_leaf;
            if (child.promise().root_leaf)
                *child.promise().root_leaf = child;
            return child;
        }
        int await_resume()
        {
            if (!child)
                return 0;
            if (child.promise().error)
                std::rethrow_exception(child.promise().error);
            return child.promise().result;
        }
    };
    awaiter operator co_await() & { return awaiter{coroutine_}; }
    awaiter operator co_await() && { return awaiter{coroutine_}; }

private:
    explicit phase(handle h) : coroutine_(h) {}

    void rebind_leaf()
    {
        // The leaf pointer lives in this object; after a move the chain must
        // point at the new home.
        for (handle h = leaf_ ? leaf_ : coroutine_; h; h = h.promise().parent)
            h.promise().root_leaf = &leaf_;
    }
    void propagate_error()
    {
        if (coroutine_.done() && coroutine_.promise().error) {
            std::exception_ptr error = std::exchange(coroutine_.promise().error, nullptr);
            std::rethrow_exception(error);
        }
    }
    void destroy()
    {
        if (coroutine_)
            coroutine_.destroy();
        coroutine_ = {};
        leaf_ = {};
        running_ = false;
    }

    handle coroutine_;
    handle leaf_;
    bool running_ = false;
};

// Suspends the running phase until its owner resumes it with new input.
struct phase_wait_input {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};
