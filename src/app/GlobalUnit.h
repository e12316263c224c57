#pragma once

// The global object lives in platform/ now, where every window library reaches it downward.
// This header only keeps older includes building; include "platform/GlobalUnit.h" instead.
#include "platform/GlobalUnit.h"
