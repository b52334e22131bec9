// The interface and class identifiers of the script host and the automation
// object, defined once: the type library's (from its widl header) and the
// scripting interfaces', which the system's import libraries do not all
// carry in the form the headers name them.
#include <windows.h>
#include <ole2.h>

#include <initguid.h>

#include <activscp.h>

#include "app/script_object_idl.h"
