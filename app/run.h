// The run: the HTTP session with the user's cookies, the download
// directory, the purchase listing and then the item loop.
#pragma once

#include "app/arguments.h"
#include "app/log.h"
#include "app/settings.h"
#include "net/http_session.h"
#include "platform/clock.h"

namespace hw {

// Options of every HTTP session of the run (the storefront's CA bundle).
HttpOptions run_http_options();

// Runs the backup with `config`. The run's HTTP sessions add what they
// stream to `received`, which the run's summary reports. Returns normally
// after the last item or when the first purchases page answers with a
// status other than 200. Throws ExitRequest(1) for the orderly exits,
// FileError / FormatError for a bad cookie file or download directory, and
// whatever a stage leaves unhandled.
// `choices` may ask for a list of what the run would do in place of it.
void run_main(const Settings& config, Log& log, Clock& clock, TransferCounter& received,
              const RunChoices& choices = {});

}  // namespace hw
