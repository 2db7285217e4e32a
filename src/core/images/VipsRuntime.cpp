#include "VipsRuntime.h"

#include <vips/vips8>

#include <cstdlib>
#include <mutex>

namespace korvel::VipsRuntime {

void ensure()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("Korvel") != 0)
            std::abort(); // only fails when the library's own files are missing
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
    });
}

} // namespace korvel::VipsRuntime
