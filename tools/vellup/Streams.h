#pragma once

namespace korvel::vellup {

// The programs' only outputs are their status and their file, but the image
// libraries print on their own (libpng's default error handler, which Qt's PNG
// reader leaves in place, writes "libpng error: …" to standard error), so both
// standard streams go to /dev/null. The caller's streams are kept aside: the
// output name may lead to one of them (/dev/stdout), and a program handed
// over to by exec gets them back.
void silenceStandardStreams();
// Puts the caller's standard output and error back in place; the copies kept
// aside are closed by the next exec.
void restoreStandardStreams();

} // namespace korvel::vellup
