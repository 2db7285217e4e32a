#pragma once

namespace korvel::vellup {

// The programs' only outputs are their status and their file, but the image
// libraries print on their own (libpng's default error handler, which Qt's PNG
// reader leaves in place, writes "libpng error: …" to standard error), so both
// standard streams go to /dev/null.
void silenceStandardStreams();

} // namespace korvel::vellup
