// Overflows a signed integer on purpose. In the sanitizer and fuzz builds
// undefined behaviour must end the program, so that a fuzzer stops at its
// first finding; the test that runs this expects it to fail.
#include <climits>
#include <cstdio>

int main(int argc, char**)
{
    volatile int big = INT_MAX - 1 + argc;  // INT_MAX with no arguments
    int sum = big + 1;
    std::printf("the overflow was not fatal: %d\n", sum);
    return 0;
}
