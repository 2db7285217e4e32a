#pragma once

// libvips, started once per process before any image work. Part of the image
// module (ImageCodec) and of the test helpers that make image files; the
// program itself reaches libvips only through the module.
namespace korvel::VipsRuntime {

// Starts libvips on first call (thread-safe) with a small operation cache: the
// images here are large and used once, so caching them only costs memory and
// could hand back a stale file. False when libvips cannot start (its own files
// are missing); every later call answers the same.
bool start();

// start(), for callers that cannot go on without libvips: aborts when it fails.
void ensure();

} // namespace korvel::VipsRuntime
