#pragma once
// Plain row-major arrays passed between the kernels. Values are 32-bit floats
// unless a kernel says otherwise; kernels take these by const reference and
// return new arrays.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace larkvane {

// height × width samples, row-major.
template <class T>
struct BasicPlane {
  int height = 0;
  int width = 0;
  std::vector<T> data;

  BasicPlane() = default;
  BasicPlane(int h, int w, T fill = T{}) : height(h), width(w), data(std::size_t(h) * std::size_t(w), fill) {}

  std::size_t size() const { return data.size(); }
  T* row(int y) { return data.data() + std::size_t(y) * std::size_t(width); }
  const T* row(int y) const { return data.data() + std::size_t(y) * std::size_t(width); }
  T& at(int y, int x) { return data[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
  const T& at(int y, int x) const { return data[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

using Plane = BasicPlane<float>;
using PlaneD = BasicPlane<double>;

// height × width × channels samples, row-major with interleaved channels
// (an RGB image is channels = 3).
template <class T>
struct BasicImage {
  int height = 0;
  int width = 0;
  int channels = 3;
  std::vector<T> data;

  BasicImage() = default;
  BasicImage(int h, int w, int c, T fill = T{})
      : height(h), width(w), channels(c), data(std::size_t(h) * std::size_t(w) * std::size_t(c), fill) {}

  std::size_t size() const { return data.size(); }
  std::size_t row_stride() const { return std::size_t(width) * std::size_t(channels); }
  T* row(int y) { return data.data() + std::size_t(y) * row_stride(); }
  const T* row(int y) const { return data.data() + std::size_t(y) * row_stride(); }
  T& at(int y, int x, int c) { return data[std::size_t(y) * row_stride() + std::size_t(x) * channels + c]; }
  const T& at(int y, int x, int c) const { return data[std::size_t(y) * row_stride() + std::size_t(x) * channels + c]; }
};

using Image = BasicImage<float>;

// std::allocator, except that elements made without a value are left without
// one: a large buffer's pages are then first touched by the threads that fill
// it, each its own part, instead of by one thread that zeroes it all.
template <class T>
struct LeaveUnset : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = LeaveUnset<U>;
  };
  LeaveUnset() = default;
  template <class U>
  LeaveUnset(const LeaveUnset<U>&) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Audio as channels × frames, each channel contiguous.
struct Signal {
  int channels = 0;
  std::size_t frames = 0;
  int sample_rate = 0;
  std::vector<float, LeaveUnset<float>> data;

  Signal() = default;
  // Silence.
  Signal(int c, std::size_t n, int sr) : channels(c), frames(n), sample_rate(sr), data(std::size_t(c) * n, 0.0f) {}

  // Samples without a value, for a caller that writes every one.
  static Signal unset(int c, std::size_t n, int sr) {
    Signal s;
    s.channels = c;
    s.frames = n;
    s.sample_rate = sr;
    s.data.resize(std::size_t(c) * n);
    return s;
  }

  float* channel(int c) { return data.data() + std::size_t(c) * frames; }
  const float* channel(int c) const { return data.data() + std::size_t(c) * frames; }
};

}  // namespace larkvane
