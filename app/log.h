// The console log lines live in platform/log.h, since the transfer and the
// page utilities print them too; this header keeps the app's include short.
#pragma once

#include "platform/log.h"
