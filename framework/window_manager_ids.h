// Resource identifiers of the window list, the print preview and the other
// managers' dialogs (30800-30899).
#pragma once

#define FW_IDS_WINDOWS_TITLE 30800
