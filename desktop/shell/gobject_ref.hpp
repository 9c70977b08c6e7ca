#pragma once
// Owners of GLib references, so that every way out of a function lets go of
// what it took.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace larkvane::shell {

// One reference to a GObject, dropped when the holder goes. It adopts the
// reference it is given, as a function that returns "transfer full" hands it
// over; a floating widget must be sunk first (g_object_ref_sink).
template <typename T>
class GObjectRef {
 public:
  GObjectRef() = default;
  explicit GObjectRef(T* adopted) : object_(adopted) {}
  ~GObjectRef() { reset(); }
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset(T* adopted = nullptr) {
    if (object_ != nullptr) g_object_unref(object_);
    object_ = adopted;
  }

 private:
  T* object_ = nullptr;
};

// GLib values that are not objects, each freed by its own function.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* value) const {
    Free(value);
  }
};

using GBytesRef = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GErrorRef = std::unique_ptr<GError, FreeWith<g_error_free>>;
using GCharRef = std::unique_ptr<gchar, FreeWith<g_free>>;

}  // namespace larkvane::shell
