// The console log lines live in console/log.h, since the transfer and the
// page utilities print them too; this header keeps the app's include short.
#pragma once

#include "console/log.h"
