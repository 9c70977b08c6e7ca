// Times FrameCloak::apply on a 1920 × 1080 frame on the calling thread and
// prints the median against the 10 ms target.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "modules/image_shield/frame_cloak.hpp"

int main(int argc, char** argv) {
  using namespace larkvane;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int h = 1080, w = 1920;
  Image x(h, w, 3);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < 3; ++c)
        x.at(y, i, c) = static_cast<float>(0.5 + 0.4 * std::sin(i * 0.03 + y * 0.011 + c) * ((i / 64 + y / 48) % 2));
  const image_shield::FrameCloak cloak({"glaze", "nightshade"}, "bench", {{"glaze", 0.05}, {"nightshade", 0.08}}, h, w);
  Image y = cloak.apply(x);  // warm-up
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    y = cloak.apply(x);
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("frame_cloak apply 1920x1080: median %.2f ms, best %.2f ms over %d runs; ratio to 10 ms target %.2f\n",
              median, ms.front(), runs, median / 10.0);
  return y.data.empty() ? 1 : 0;
}
