#pragma once
// A stream of one byte range of an open file, read with pread: the answers of
// both forms of the asset protocol hand it to whoever sends their body. It is
// not pollable, so GIO runs its asynchronous reads on a worker thread and the
// main loop never waits for the disk.

#include <gio/gio.h>

#include <cstdint>

namespace larkvane::shell {

// Takes over `fd` (closed with the stream) and yields the `length` bytes from
// `offset` on, then the end of the stream.
GInputStream* range_stream_new(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace larkvane::shell
