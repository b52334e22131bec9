// Numbers of the dialog templates in dialogs.rc and of their controls; the
// resource script includes this file too.
#pragma once

#define IDD_SETTINGS 316
#define IDC_CATEGORY_LABEL 1007
#define IDC_CATEGORY_TREE 1008
#define IDC_ACTION_AREA_FIRST 1009
#define IDC_PANEL_FIRST 1041

#define IDD_EVENT_LOG 110
#define IDC_EVENT_LOG_LIST 1001
#define IDC_EVENT_LOG_COPY 1002
