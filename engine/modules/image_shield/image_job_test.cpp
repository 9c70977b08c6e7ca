/*
 * Runs the whole image job on small generated pictures and checks the written file, the metrics,
 * the warnings and the progress calls together. Each run goes through Job, which stores the input
 * bytes in one temporary directory, has protect() write into another and records what it reports.
 * Most of the tests use a research method that copies its input, so differences can come only from
 * decoding and encoding; the others run the real standard cloak. Expected values come from
 * literals or from a second computation over whole images, against which the banded work of the
 * job is compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "modules/errors.hpp"
#include "modules/fft/fft.hpp"
#include "modules/image_shield/codec.hpp"
#include "modules/image_shield/frame_cloak.hpp"
#include "modules/image_shield/image_decode.hpp"
#include "modules/image_shield/image_shield.hpp"
#include "modules/image_shield/orientation.hpp"
#include "modules/image_shield/resample.hpp"
#include "modules/image_shield/test_images.hpp"
#include "modules/image_shield/texture.hpp"
#include "modules/measures.hpp"
#include "modules/stages/fake_adapters.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::image_shield {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::png_fixture;
using Calls = std::vector<std::pair<double, std::string>>;

// Spelled out again because the job keeps its own text in an unnamed namespace; the two must agree
// to the character.
const std::string JPEG_WARNING = "JPEG re-compression weakens the cloak \u2014 prefer Lossless (PNG).";

// A research method whose adapter hands its input back unchanged: the job
// then writes exactly the decoded pixels.
stages::testing::FakeResearch identity_research() {
  // The last field is a shell command that copies its second argument to its fourth. The tests
  // that run "same" hold the returned object in a local variable until their jobs are done.
  return stages::testing::FakeResearch({{"same", "image", "Same", "cp \"$2\" \"$4\"\n"}});
}

// One run of the job with directories of its own. The output directory starts empty, so files()
// shows exactly what protect() left there. Tests take a new Job for each run, since the recorded
// reports of a second run would follow those of the first.
struct Job {
  TempDir in{"lv-in-"};
  TempDir out{"lv-out-"};
  stages::testing::Reports reports;

  // The extension names the input file and is also passed on as args.ext, which decides the output
  // type under "original". It need not match the bytes: the undecodable JPEG and WebP are passed
  // as "png". ε is not set here, so jobs run with the default.
  ShieldResult run(const Bytes& input, const std::string& ext, const std::string& fmt,
                   std::vector<std::string> methods = {"same"}) {
    const std::string src = (in.path() / ("input." + ext)).string();
    testing::write_bytes(src, input);
    ProtectArgs args;
    args.src = src;
    args.out_dir = out.path().string();
    args.ext = ext;
    args.methods = std::move(methods);
    args.fmt = fmt;
    args.progress = reports.callback();
    return protect(args);
  }
  // Decodes the file from disk, so the checks do not lean on the job's own read_back.
  Decoded output(const ShieldResult& r) const { return decode_any(read_file((out.path() / r.output).string())); }
  // Directory order is unspecified. The tests expect one name or none; with more names the list
  // would have to be sorted before comparing.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.path())) names.push_back(e.path().filename().string());
    return names;
  }
};

// Red grows by 30 a column and green by 30 a row, so a turned picture differs from an unturned
// one. Values wrap at 256: column 9 holds 270 − 256 = 14.
Bytes jpeg_bytes(int w, int h) {
  TempDir dir;
  const std::string path = (dir.path() / "a.jpg").string();
  encode_jpeg(path, {w, h, 3, {}}, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < w; ++x) row[3 * x] = std::uint8_t(x * 30), row[3 * x + 1] = std::uint8_t(y * 30), row[3 * x + 2] = 90;
  }, 95, false);
  return testing::slurp(path);
}

// A 3 × 2 RGBA picture with another value in each byte of a row. Alpha is 61, 141, 221 in row 0
// and 101, 181, 5 in row 1 (the last is 261 wrapped), so no pixel is fully transparent.
Bytes webp_bytes() {
  TempDir dir;
  const std::string path = (dir.path() / "a.webp").string();
  encode_webp(path, {3, 2, 4, {}}, [](int y, std::uint8_t* row) {
    for (int i = 0; i < 12; ++i) row[i] = std::uint8_t(40 * y + 20 * i + 1);
  });
  return testing::slurp(path);
}

// Each case travels decode, copying adapter, encode and decode again; the pixels must come out as
// the first decoding gave them, with alpha only where the input had real transparency.
TEST(ProtectImage, OutputKeepsTheDecodedPixels) {
  auto research = identity_research();
  testing::PngFixture palette = png_fixture(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1});
  palette.palette = {{10, 20, 30}, {40, 50, 60}};
  // Only entry 0 gets an alpha value. PNG treats palette entries past the end of the list as
  // opaque, hence 7 for the first pixel and 255 for the second.
  palette.trns_alpha = {7};
  struct Case {
    const char* name;
    Bytes input;
    std::string ext, fmt, output;
    int channels;
    Bytes pixels;  // of the output, as decoded
  };
  // The 16-bit samples 0x1234 and 0xfe01 keep their high bytes, 0x12 and 0xfe, repeated over R, G
  // and B. The colour key case expects three channels, so a key does not become alpha. The WebP
  // case takes its expected pixels from decoding the input.
  const Case cases[] = {
      {"rgb png", testing::png_bytes(png_fixture(2, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6})), "png", "original",
       "protected.png", 3, {1, 2, 3, 4, 5, 6}},
      {"16-bit grey png", testing::png_bytes(png_fixture(2, 1, 16, PNG_COLOR_TYPE_GRAY, {0x12, 0x34, 0xfe, 0x01})),
       "png", "lossless", "protected.png", 3, {0x12, 0x12, 0x12, 0xfe, 0xfe, 0xfe}},
      {"palette with transparency", testing::png_bytes(palette), "png", "lossless", "protected.png", 4,
       {10, 20, 30, 7, 40, 50, 60, 255}},
      {"rgb colour key", testing::png_bytes(testing::keyed(png_fixture(1, 1, 8, PNG_COLOR_TYPE_RGB, {0, 0, 0}))), "png",
       "lossless", "protected.png", 3, {0, 0, 0}},
      {"grey + alpha", testing::png_bytes(png_fixture(1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {9, 99})), "png", "lossless",
       "protected.png", 4, {9, 9, 9, 99}},
      {"webp kept as webp", webp_bytes(), "webp", "original", "protected.webp", 4, decode_webp(webp_bytes()).pixels.data},
  };
  for (const auto& c : cases) {
    Job job;
    ShieldResult r = job.run(c.input, c.ext, c.fmt);
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.engine, "research") << c.name;
    EXPECT_TRUE(r.warnings.empty()) << c.name;
    Decoded out = job.output(r);
    EXPECT_EQ(out.pixels.channels, c.channels) << c.name;
    EXPECT_EQ(out.pixels.data, c.pixels) << c.name;
    EXPECT_EQ(job.files(), std::vector<std::string>{c.output}) << c.name;
    // Equal images have a mean squared error of zero, which makes the PSNR infinite.
    EXPECT_TRUE(std::isinf(r.metrics["PSNR (dB)"].get<double>())) << c.name;
    EXPECT_EQ(r.metrics["SSIM"].get<double>(), 1.0) << c.name;
    EXPECT_EQ(r.metrics["L\u221e (/255)"].get<double>(), 0.0) << c.name;
    EXPECT_NEAR(r.metrics["Embedding shift"].get<double>(), 0.0, 1e-12) << c.name;
    // No report at 20 and no "Applying cloak": the plan has no standard method, so cloak() returns
    // before both. The 60 here comes from the research stage.
    const Calls expected = {{3, "Decoding image"}, {60, "Same \u00b7 0%"}, {85, "Encoding"}, {92, "Verifying"}};
    EXPECT_EQ(job.reports.calls, expected) << c.name;
  }
}

// The keys must come out in the order in which measure() sets them. A JSON type that sorted its
// keys would put "Embedding shift" first and fail here.
TEST(ProtectImage, MetricKeysInOrder) {
  auto research = identity_research();
  Job job;
  ShieldResult r = job.run(testing::png_bytes(png_fixture(1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3})), "png", "lossless");
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.metrics.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"PSNR (dB)", "SSIM", "L\u221e (/255)", "Embedding shift"}));
}

// Orientation 6 turns the stored 16 × 8 picture into one of 8 × 16. The expected pixels are the
// decoded JPEG turned by orient(), so the PNG output can be compared exactly, while the JPEG
// output is compressed a second time and can only be checked by size and by bounds.
TEST(ProtectImage, JpegTurnedUprightAndItsWarning) {
  auto research = identity_research();
  const Bytes turned = testing::with_app1(jpeg_bytes(16, 8), testing::exif_block(6, false, true));
  const Raster upright = orient(decode_jpeg(turned).pixels, 6);
  {
    Job job;
    ShieldResult r = job.run(turned, "jpg", "lossless");
    EXPECT_EQ(r.output, "protected.png");
    EXPECT_TRUE(r.warnings.empty());
    Decoded out = job.output(r);
    EXPECT_EQ(out.pixels.width, 8);
    EXPECT_EQ(out.pixels.height, 16);
    EXPECT_EQ(out.pixels.data, upright.data);
  }
  {
    Job job;
    ShieldResult r = job.run(turned, "jpg", "original");
    EXPECT_EQ(r.output, "protected.jpg");
    EXPECT_EQ(r.warnings, std::vector<std::string>{JPEG_WARNING});
    const Bytes written = testing::slurp((job.out.path() / r.output).string());
    Decoded out = decode_jpeg(written);
    EXPECT_EQ(out.pixels.width, 8);
    EXPECT_EQ(out.pixels.height, 16);
    // The pixels are already upright; a kept orientation tag would make viewers turn them a second
    // time.
    EXPECT_TRUE(out.meta.exif.empty());
    // The metrics hold the loss of the second compression.
    EXPECT_GT(r.metrics["L\u221e (/255)"].get<double>(), 0.0);
    EXPECT_GT(r.metrics["PSNR (dB)"].get<double>(), 30.0);
    EXPECT_FALSE(std::isinf(r.metrics["PSNR (dB)"].get<double>()));
  }
}

// The pixels are RGB in every case and only the colour space named in the profile changes. A GRAY
// or CMYK profile on an RGB output would describe the wrong kind of samples, so it is dropped. The
// space is a four-character field, hence the blank after "RGB".
TEST(ProtectImage, ProfileKeptOnlyWhenItDescribesRgb) {
  auto research = identity_research();
  struct Case {
    const char* space;
    std::string ext;
    bool kept;
  };
  for (const Case& c : {Case{"RGB ", "png", true}, Case{"GRAY", "png", false}, Case{"CMYK", "png", false},
                       Case{"RGB ", "webp", true}, Case{"GRAY", "webp", false}}) {
    const Bytes icc = testing::icc_profile(c.space);
    TempDir d;
    const std::string path = (d.path() / ("a." + c.ext)).string();
    const RowSource grey = [](int, std::uint8_t* row) { std::fill(row, row + 6, 50); };
    if (c.ext == "png") encode_png(path, {2, 2, 3, icc}, grey);
    if (c.ext == "webp") encode_webp(path, {2, 2, 3, icc}, grey);
    const Bytes input = testing::slurp(path);
    Job job;
    ShieldResult r = job.run(input, c.ext, "original");
    const std::string label = std::string(c.space) + " in " + c.ext;
    EXPECT_EQ(job.output(r).meta.icc, c.kept ? icc : Bytes{}) << label;
  }
}

// Decoding fails before the pending output is created, so the output directory stays empty and the
// only report is the one made ahead of decoding.
TEST(ProtectImage, UndecodableInputWritesNothing) {
  auto research = identity_research();
  const Bytes png = testing::png_bytes(png_fixture(32, 32, 8, PNG_COLOR_TYPE_RGB, Bytes(32 * 32 * 3, 5)));
  const Bytes jpeg = jpeg_bytes(16, 16);
  // The closing IEND chunk of a PNG takes 12 bytes, so cutting 30 also removes bytes before it.
  // The WebP bytes stop right after the file header.
  const std::pair<const char*, Bytes> cases[] = {
      {"truncated png", Bytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() - 30))},
      {"truncated jpeg", Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2))},
      {"webp header with no image", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}},
  };
  for (const auto& [name, input] : cases) {
    Job job;
    try {
      job.run(input, "png", "lossless");
      ADD_FAILURE() << name << ": no failure";
    } catch (const ValueError& e) {
      // decode() replaces whatever the decoder threw with this one message and sends the detail to
      // stderr.
      EXPECT_STREQ(e.what(), "could not decode image") << name;
    }
    EXPECT_TRUE(job.files().empty()) << name;
    EXPECT_EQ(job.reports.calls, (Calls{{3, "Decoding image"}})) << name;
  }
}

// Neighbouring samples differ by 37 and rows by 11, modulo 256. At 1 × 1 the pixel is 0, 37, 74.
Bytes textured_png(int w, int h) {
  TempDir d;
  const std::string path = (d.path() / "a.png").string();
  encode_png(path, {w, h, 3, {}}, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < w * 3; ++x) row[x] = std::uint8_t((x * 37 + y * 11) % 256);
  });
  return testing::slurp(path);
}

TEST(ProtectImage, StandardCloakWithinEpsilon) {
  const Bytes input = textured_png(600, 40);  // longer than 512: the spectra run at 512 × 34
  Job job;
  ShieldResult r = job.run(input, "png", "lossless", {"glaze", "nightshade"});
  EXPECT_EQ(r.engine, "standard");
  const Calls expected = {{3, "Decoding image"}, {20, "Building target texture"}, {60, "Applying cloak"},
                          {85, "Encoding"},      {92, "Verifying"}};
  EXPECT_EQ(job.reports.calls, expected);
  const double linf = r.metrics["L\u221e (/255)"].get<double>();
  EXPECT_GT(linf, 0.0);
  // 0.05 · 255 + 0.5 = 13.25, and 8-bit samples differ by whole levels, so the largest change
  // allowed is 13.
  EXPECT_LE(linf, 0.05 * 255 + 0.5);  // ε plus the rounding to 8 bits
  EXPECT_LT(r.metrics["SSIM"].get<double>(), 1.0);
  EXPECT_GT(r.metrics["Embedding shift"].get<double>(), 0.0);
  EXPECT_LT(r.metrics["Embedding shift"].get<double>(), 1.0);
  EXPECT_TRUE(std::isfinite(r.metrics["PSNR (dB)"].get<double>()));

  // The cloak takes glaze before nightshade whatever order the job lists them in.
  Job reversed;
  ShieldResult again = reversed.run(input, "png", "lossless", {"nightshade", "glaze"});
  EXPECT_EQ(testing::slurp((reversed.out.path() / again.output).string()),
            testing::slurp((job.out.path() / r.output).string()));
}

// log(|DFT| + 1e-6) of the luma plane brought to the working size.
std::vector<float> log_spectrum(const Plane& lum, WorkSize size) {
  // Resizes the whole plane at once, where the job feeds resize_rows() row by row; the test below
  // demands equal results from both ways.
  const Plane small = resize(lum, size.width, size.height, Filter::Bilinear);
  PlaneD wide(small.height, small.width);
  std::copy(small.data.begin(), small.data.end(), wide.data.begin());
  const fft::ComplexPlane spectrum = fft::fft2(wide);
  std::vector<float> out(spectrum.size());
  // The added 1e-6 keeps the logarithm finite where a bin is zero.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(std::log(std::abs(spectrum.data[i]) + 1e-6));
  return out;
}

// The job measures in bands of rows; the metrics are those of the whole
// float images of the input and of the written file.
TEST(ProtectImage, MeasuresAreThoseOfTheWholeImages) {
  // Large enough to need several bands: the pair counts take 1048576 / 2100 = 499 rows a band, so
  // 499 and 101, and SSIM takes 128 rows a band, four full ones and a last one of 88. A mistake at
  // a seam shows up as a difference from the whole-image values.
  const int w = 700, h = 600;
  TempDir d;
  const std::string path = (d.path() / "a.png").string();
  encode_png(path, {w, h, 4, {}}, [&](int y, std::uint8_t* row) {
    for (int x = 0; x < w; ++x) {
      // Each channel has its own slope, 2, 3 or 4 a column, and tiles of 50 × 40 alternate by 80
      // levels, so there are both ramps and hard edges.
      for (int c = 0; c < 3; ++c) row[4 * x + c] = std::uint8_t((x * (c + 2) + y * 3 + (x / 50 + y / 40) % 2 * 80) % 256);
      row[4 * x + 3] = std::uint8_t(x % 256);
    }
  });
  Job job;
  const ShieldResult r = job.run(testing::slurp(path), "png", "lossless", {"glaze", "nightshade"});
  // Dropping alpha matches the job, whose metrics read only the RGB samples.
  const Image x = to_float_rgb(to_rgb8(decode_any(read_file(path)).pixels));
  const Image y = to_float_rgb(to_rgb8(job.output(r).pixels));
  float largest = 0.0f;
  for (std::size_t i = 0; i < x.data.size(); ++i) largest = std::max(largest, std::abs(y.data[i] - x.data[i]));
  const Plane lum_x = luma(x), lum_y = luma(y);

  // The job computes PSNR from counts of sample pairs, so its floating-point sums run in another
  // order and the last digits may differ. The metrics below must be equal; for SSIM the job adds
  // its row sums in row order once the bands are done.
  EXPECT_NEAR(r.metrics["PSNR (dB)"].get<double>(), psnr(x.data, y.data), 1e-9);
  EXPECT_EQ(r.metrics["SSIM"].get<double>(), ssim(lum_x, lum_y, 1.0));
  EXPECT_EQ(r.metrics["L\u221e (/255)"].get<double>(), double(largest * 255.0f));
  EXPECT_EQ(r.metrics["Embedding shift"].get<double>(),
            shift(log_spectrum(lum_x, work_size(h, w)), log_spectrum(lum_y, work_size(h, w))));
  // verify() converts only images of fewer than three channels, so the alpha stays in read_back.
  EXPECT_EQ(r.read_back.channels, 4);
  EXPECT_EQ(r.read_back.data, job.output(r).pixels.data);
}

// The smallest input: the luma plane is one sample and its spectrum one bin. The shift must be the
// plain number 0 even though the cloak did change the pixel.
TEST(ProtectImage, SinglePixelHasNoEmbeddingShift) {
  Job job;
  ShieldResult r = job.run(textured_png(1, 1), "png", "lossless", {"glaze"});
  EXPECT_EQ(r.metrics["Embedding shift"].get<double>(), 0.0);
  EXPECT_GT(r.metrics["L\u221e (/255)"].get<double>(), 0.0);
}

}  // namespace
}  // namespace larkvane::image_shield
