#pragma once

// libvips, started once per process before any image work.
namespace korvel::VipsRuntime {

// Starts libvips on first call (thread-safe) with a small operation cache: the
// images here are large and used once, so caching them only costs memory and
// could hand back a stale file.
void ensure();

} // namespace korvel::VipsRuntime
