// Times FrameCloak::apply (float frames) and apply_8bit (the video job's
// 8-bit frames) on a 1920 × 1080 frame on the calling thread and prints the
// medians against the 10 ms target.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "modules/image_shield/frame_cloak.hpp"

int main(int argc, char** argv) {
  using namespace larkvane;
  // atoi gives 0 for text that is not a number; the lower bound of 1 keeps the list of times from
  // being empty when its median is read.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int h = 1080, w = 1920;
  Image x(h, w, 3);
  // A 64 × 48 checkerboard of flat 0.5 cells and sine cells. Values stay within 0.1 to 0.9, so the
  // 8-bit copy below rounds to 26 to 230 and cannot overflow.
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < 3; ++c)
        x.at(y, i, c) = static_cast<float>(0.5 + 0.4 * std::sin(i * 0.03 + y * 0.011 + c) * ((i / 64 + y / 48) % 2));
  const image_shield::FrameCloak cloak({"glaze", "nightshade"}, "bench", {{"glaze", 0.05}, {"nightshade", 0.08}}, h, w);
  BasicImage<std::uint8_t> x8(h, w, 3);
  for (std::size_t i = 0; i < x.data.size(); ++i) x8.data[i] = std::uint8_t(std::lround(x.data[i] * 255.0f));
  Image y = cloak.apply(x);  // warm-up
  // The 8-bit path gets its own untimed call too.
  BasicImage<std::uint8_t> y8 = cloak.apply_8bit(x8);
  // The median and best of `runs` timed calls, in milliseconds.
  const auto time = [runs](auto&& call) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      call();
      const auto t1 = std::chrono::steady_clock::now();
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // Index size / 2 is the middle of 15 runs (7); for an even count it is the upper of the two
    // middle times.
    std::sort(ms.begin(), ms.end());
    return std::pair{ms[ms.size() / 2], ms.front()};
  };
  const auto [median, best] = time([&] { y = cloak.apply(x); });
  std::printf("frame_cloak apply 1920x1080: median %.2f ms, best %.2f ms over %d runs; ratio to 10 ms target %.2f\n",
              median, best, runs, median / 10.0);
  const auto [median8, best8] = time([&] { y8 = cloak.apply_8bit(x8); });
  std::printf("frame_cloak apply_8bit 1920x1080 (video frames): median %.2f ms, best %.2f ms; ratio %.2f\n", median8,
              best8, median8 / 10.0);
  // Reading both results keeps them in use; an empty one makes the exit status 1.
  return y.data.empty() || y8.data.empty() ? 1 : 0;
}
