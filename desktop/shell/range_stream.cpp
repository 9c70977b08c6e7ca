/*
 * Implements a GInputStream over one slice of a file descriptor. range_stream_new sets the slice,
 * read_range moves through it by its own offset, and the descriptor is closed once, by an explicit
 * close or by finalisation, whichever comes first.
 */
#include "shell/range_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// parent must stay the first member, since GObject treats a pointer to the instance as a pointer
// to its parent. offset and left move together.
struct LvRangeStream {
  GInputStream parent;
  int fd;
  std::uint64_t offset;
  std::uint64_t left;
};

struct LvRangeStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(LvRangeStream, lv_range_stream, G_TYPE_INPUT_STREAM)

LvRangeStream* range_of(GInputStream* stream) { return reinterpret_cast<LvRangeStream*>(stream); }

// Setting -1 makes a second call do nothing; otherwise finalisation could close a number that had
// since been given to another file.
void close_fd(LvRangeStream* self) {
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
}

gssize read_range(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  LvRangeStream* self = range_of(stream);
  // With offset 100 and left 10, a request for 4096 bytes is cut to 10; if pread returns 6, offset
  // becomes 106 and left 4.
  count = static_cast<gsize>(std::min<std::uint64_t>(count, self->left));
  if (count == 0) return 0;
  ssize_t n;
  do {
    n = ::pread(self->fd, buffer, count, static_cast<off_t>(self->offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // errno is saved at once, because the calls that build the error may change it.
    const int number = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(number), g_strerror(number));
    return -1;
  }
  // A file cut short meanwhile ends the range early.
  self->left = n == 0 ? 0 : self->left - static_cast<std::uint64_t>(n);
  self->offset += static_cast<std::uint64_t>(n);
  return n;
}

gboolean close_range(GInputStream* stream, GCancellable*, GError**) {
  close_fd(range_of(stream));
  return TRUE;
}

void finalize_range(GObject* object) {
  close_fd(range_of(G_INPUT_STREAM(object)));
  G_OBJECT_CLASS(lv_range_stream_parent_class)->finalize(object);
}

void lv_range_stream_class_init(LvRangeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize_range;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_range;
  G_INPUT_STREAM_CLASS(klass)->close_fn = close_range;
}

// New instances are zero-filled, and 0 is a valid descriptor, so "no file" has to be set
// explicitly.
void lv_range_stream_init(LvRangeStream* self) { self->fd = -1; }

}  // namespace

namespace larkvane::shell {

GInputStream* range_stream_new(int fd, std::uint64_t offset, std::uint64_t length) {
  auto* stream = static_cast<LvRangeStream*>(g_object_new(lv_range_stream_get_type(), nullptr));
  stream->fd = fd;
  stream->offset = offset;
  stream->left = length;
  return G_INPUT_STREAM(stream);
}

}  // namespace larkvane::shell
