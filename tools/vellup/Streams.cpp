/*
 * silenceStandardStreams points standard output and error at /dev/null after copying the originals
 * to descriptors above 2, held in the two statics below, and restoreStandardStreams copies them
 * back.
 */
#include "Streams.h"

#include <fcntl.h>
#include <unistd.h>

namespace korvel::vellup {

namespace {
int keptOutput = -1;
int keptError = -1;
} // namespace

void silenceStandardStreams()
{
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Without /dev/null nothing is copied, so both statics stay -1 and a later restore does
    // nothing.
    if (null < 0)
        return;
    keptOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    keptError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

void restoreStandardStreams()
{
    if (keptOutput >= 0)
        ::dup2(keptOutput, STDOUT_FILENO);
    if (keptError >= 0)
        ::dup2(keptError, STDERR_FILENO);
}

} // namespace korvel::vellup
