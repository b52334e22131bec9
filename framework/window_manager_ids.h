// Resource identifiers of the window list, the print preview and the other
// managers' dialogs (30800-30899).
#pragma once

#define FW_IDS_WINDOWS_TITLE 30800
#define FW_IDD_WINDOWS 30801
#define FW_IDC_WINDOWS_LIST 30802
#define FW_IDC_WINDOWS_ACTIVATE 30803
#define FW_IDC_WINDOWS_CLOSE 30804

// The print preview's bar.
#define FW_IDC_PREVIEW_PRINT 30820
#define FW_IDC_PREVIEW_NEXT 30821
#define FW_IDC_PREVIEW_PREV 30822
#define FW_IDC_PREVIEW_ZOOM_IN 30823
#define FW_IDC_PREVIEW_ZOOM_OUT 30824
#define FW_IDC_PREVIEW_CLOSE 30825
