// Sets or removes the DISPLAY environment variable for tests of the code
// that falls back to it.
#pragma once

#include <cstdlib>

inline void set_display_variable(const char* value)
{
#ifdef _WIN32
    _putenv_s("DISPLAY", value ? value : "");
#else
    if (value)
        setenv("DISPLAY", value, 1);
    else
        unsetenv("DISPLAY");
#endif
}
