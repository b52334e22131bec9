// The order in which a thread's thread-local objects are torn down.
//
// This tool chain emulates thread-local storage: a thread's objects live in
// blocks that the destructor of one thread-specific key frees as the thread
// ends, and the objects' destructors are run by the destructor of a second
// key. Key destructors run in the order the keys were made, and the storage
// key is made at the first touch of any thread-local object, which comes
// before the first destructor can be registered: left alone, every
// thread-local object of a thread other than the main one is destroyed after
// its memory was freed, and the heap is now and then corrupted by a block
// freed twice. Registering a thread-exit function before anything touches
// thread-local storage makes the destructors' key the first, so that they
// run while their objects still exist. The main thread's objects are
// destroyed at exit, before either key is involved.
#include <cxxabi.h>

namespace {

void _GLIBCXX_CDTOR_CALLABI nothing_at_thread_exit(void*) {}

// Before the ordinary static constructors, some of which may touch
// thread-local objects.
__attribute__((constructor(101))) void order_thread_exit()
{
    __cxxabiv1::__cxa_thread_atexit(nothing_at_thread_exit, nullptr, nullptr);
}

}  // namespace

// Referenced by the link of every program (see the foundation's build), so
// that the constructor above is linked in even where nothing else of this
// file is used.
extern "C" const int tv_thread_exit_order = 1;
