#pragma once
// For the fuzz targets that reach libsndfile, included by each once: its
// Vorbis reader leaks the stream's decoder state when a damaged header makes
// it give up; the leak lies in the system libraries, not here.

extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\n"; }
