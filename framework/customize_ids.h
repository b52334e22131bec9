// Resource identifiers of the toolbar customisation dialog (30720-30799).
#pragma once

#define FW_IDS_CUSTOMIZE_TITLE 30720
