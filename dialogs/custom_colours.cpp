/*
 * Builds the one shared table on first use, which C++ makes thread-safe for a function-local
 * static.
 */
#include "dialogs/custom_colours.h"

custom_colour_table& custom_colours()
{
    static custom_colour_table table;
    return table;
}
