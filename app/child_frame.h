// The frame of one session tab.
#pragma once

#include "framework/framework.h"

class CChildFrame : public FwMdiChild {};
