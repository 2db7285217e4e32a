#include "VipsRuntime.h"

#include <vips/vips8>

#include <cstdlib>
#include <mutex>

namespace korvel::VipsRuntime {

namespace {
// libvips reports every damaged scanline and odd header as a warning on the
// terminal; a hostile file can print hundreds of thousands of them. Failures
// reach us as errors, so the warnings are dropped.
void dropMessage(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}
} // namespace

bool start()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        if (VIPS_INIT("Korvel") != 0)
            return;
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                          dropMessage, nullptr);
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        started = true;
    });
    return started;
}

void ensure()
{
    if (!start())
        std::abort(); // only fails when the library's own files are missing
}

} // namespace korvel::VipsRuntime
