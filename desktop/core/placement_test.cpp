/*
 * Runs the path and file helpers against real folders and checks both the returned value and what
 * is left on disk. The first three tests are tables of text cases that touch no file. The
 * move_unique tests then take its two routes: a plain rename, and the copy through the claimed
 * descriptor when the rename fails, reached with a source under /dev/shm or an immutable one.
 * Tests that need such a setting skip themselves where it is lacking. The last two tests cover the
 * removal of job folders.
 */
#include "core/placement.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>

#include <atomic>
#include <thread>

#include "core/test_helpers.hpp"

namespace larkvane::desktop {
namespace {

using namespace fixtures;

// An accepted text must come back unchanged, so "/tmp/../etc/x" keeps its "..". The NUL case is
// built with an explicit length of 8, because a plain literal would end at the NUL and pass as
// "/tmp/a".
TEST(Absolute, TakesOnlyAbsoluteTextsLiterally) {
  const struct {
    std::string text;
    bool path;
  } cases[] = {
      {"/tmp/a.png", true}, {"/tmp/../etc/x", true},
      {"tmp/a.png", false}, {"./a.png", false},
      {"../a.png", false},  {"", false},
      {"~/a.png", false},   {std::string("/tmp/a\0b", 8), false},
  };
  for (const auto& c : cases) {
    const auto path = absolute(c.text);
    EXPECT_EQ(path.has_value(), c.path) << c.text;
    if (path) {
      EXPECT_EQ(path->string(), c.text);
    }
  }
}

// The length limit falls between "abcdefgh" (8, taken) and "abcdefghi" (9, refused).
// "protected.tar.gz" is short enough with "tar.gz", but the inner dot is neither letter nor digit.
TEST(OutputExt, AcceptsOnlyTheEnginesResultName) {
  const struct {
    const char* name;
    std::optional<std::string> ext;
  } cases[] = {
      {"protected.png", "png"},    {"protected.MP4", "MP4"}, {"protected.abcdefgh", "abcdefgh"},
      {"protected.abcdefghi", {}}, {"protected.", {}},       {"protected.tar.gz", {}},
      {"Protected.png", {}},       {"protected.p/g", {}},    {"../protected.png", {}},
      {"xprotected.png", {}},      {"protected.pn g", {}},   {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(output_ext(c.name), c.ext) << c.name;
}

// A dot at position 0 does not start an extension, which keeps ".profile" whole, while "name."
// loses its final dot. The stray byte FF becomes the replacement character, EF BF BD in UTF-8.
TEST(FileStem, DropsTheLastExtension) {
  const struct {
    const char* input;
    const char* stem;
  } cases[] = {
      {"/in/photo.png", "photo"},
      {"/in/clip.final.mov", "clip.final"},
      {"/in/a.tar.gz", "a.tar"},
      {"/in/.profile", ".profile"},
      {"/in/name.", "name"},
      {"/in/noext", "noext"},
      {"/", "file"},
      {"/in/caf\xFF.png", "caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_stem_text(c.input), c.stem) << c.input;
}

// The exclusive create fails with EEXIST for the first two names, so the third is claimed. The
// rename then replaces the empty claimed file, which is why the source is gone afterwards.
TEST(MoveUnique, TakesTheFirstFreeNameAndNeverOverwrites) {
  TempFolder folder;
  const fs::path out = folder / "out";
  write_file(out / "photo-protected.png", "first");
  write_file(out / "photo-protected (2).png", "second");
  write_file(folder / "result.png", "new");
  const fs::path saved = move_unique(folder / "result.png", out, "photo", "png");
  EXPECT_EQ(saved, out / "photo-protected (3).png");
  EXPECT_EQ(read_file(saved), "new");
  EXPECT_EQ(read_file(out / "photo-protected.png"), "first");
  EXPECT_EQ(read_file(out / "photo-protected (2).png"), "second");
  EXPECT_FALSE(fs::exists(folder / "result.png"));
}

// With a limit of 255 bytes, "-protected.png" (14) leaves 241 for the stem. Byte 241 lies inside a
// three-byte character, so the cut moves back to 240, which is 80 characters. "-protected (2).png"
// (18) leaves 237, exactly 79 characters.
TEST(MoveUnique, ShortensALongStemOnACharacterBoundary) {
  TempFolder folder;
  std::string stem;
  for (int i = 0; i < 81; ++i) stem += "\xe5\x86\x99";  // 写: 243 bytes, too long with "-protected.png"
  const auto first_chars = [&](int count) { return stem.substr(0, std::size_t(count) * 3); };
  fs::create_directories(folder / "out");
  // The second placement has a longer suffix and keeps one character less.
  for (const std::string& name : {first_chars(80) + "-protected.png", first_chars(79) + "-protected (2).png"}) {
    write_file(folder / "result.png", name);
    const fs::path saved = move_unique(folder / "result.png", folder / "out", stem, "png");
    EXPECT_EQ(saved.filename().string(), name);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(read_file(saved), name);
  }
}

// A rename cannot cross file systems, so the bytes go through copy_into and the source is unlinked
// afterwards. If both folders happen to share one file system, the rename succeeds and the same
// checks hold.
TEST(MoveUnique, CopiesAcrossVolumes) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second volume";
  TempFolder source("/dev/shm");
  TempFolder target;
  write_file(source / "protected.wav", "audio");
  const fs::path saved = move_unique(source / "protected.wav", target.path(), "song", "wav");
  EXPECT_EQ(saved, target / "song-protected.wav");
  EXPECT_EQ(read_file(saved), "audio");
  EXPECT_FALSE(fs::exists(source / "protected.wav"));
}

// The critical moment lies between the exclusive create and the copy. Opening the name a second
// time would follow the planted link and overwrite the victim; writing to the descriptor from the
// claim reaches the file that was created, whatever the name points to by then.
TEST(MoveUnique, ACopyAcrossVolumesNeverWritesThroughANamePlantedAfterItsClaim) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second volume";
  TempFolder source("/dev/shm");
  TempFolder shared;
  write_file(shared / "victim.txt", "keep");
  fs::create_directories(shared / "out");
  // Another user of the folder swaps every claimed name for a link to the victim
  // as soon as it appears.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch is in place before the first placement, so no claimed name appears unnoticed.
  ASSERT_GE(::inotify_add_watch(watch, (shared / "out").c_str(), IN_CREATE), 0) << "no out folder";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    alignas(inotify_event) char events[4096];
    while (!stop) {
      const ssize_t n = ::read(watch, events, sizeof events);
      // One read can return several events. Each is a header followed by `len` bytes of name, so
      // the step adds both; a failed read gives a negative count and skips the loop.
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        const fs::path planted = shared / "out" / event->name;
        if (event->len > 0 && planted.extension() == ".png") {
          ::unlink(planted.c_str());
          ::symlink((shared / "victim.txt").c_str(), planted.c_str());
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });
  // The swap hits the gap between claim and copy only by chance, hence the many rounds. The loop
  // ends early once the victim has changed, as the outcome is then decided.
  for (int i = 0; i < 1500 && read_file(shared / "victim.txt") == "keep"; ++i) {
    write_file(source / "protected.png", "result");
    // A placement disturbed by the swapper may fail, and that is accepted here: only the victim's
    // content decides the test.
    try {
      move_unique(source / "protected.png", shared / "out", "photo", "png");
    } catch (const Failure&) {
    }
    // Removing a link deletes the link itself and not its target, so this clearing leaves the
    // victim alone.
    for (const auto& entry : fs::directory_iterator(shared / "out")) fs::remove(entry.path());
  }
  // The swapper blocks in read, so `stop` is set first and the new file then wakes it. In the
  // other order it could see the event, find `stop` still false and block again, and join would
  // never return.
  stop = true;
  write_file(shared / "out" / "wake.txt", "");
  swapper.join();
  ::close(watch);
  EXPECT_EQ(read_file(shared / "victim.txt"), "keep");
}

// Sets or clears the immutable flag; false where the file system has none.
bool set_immutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // The flags read above are written back with just this one bit changed. Linux lets only a
  // privileged process change it, so an ordinary user gets false here as well.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST(MoveUnique, KeepsTheCopyWhenOnlyTheSourceCannotBeDeleted) {
  // An immutable source can be neither renamed nor deleted, only copied.
  TempFolder folder;
  write_file(folder / "job" / "protected.png", "result");
  if (!set_immutable(folder / "job" / "protected.png", true)) GTEST_SKIP() << "no immutable files here";
  fs::path saved;
  try {
    saved = move_unique(folder / "job" / "protected.png", folder.path(), "photo", "png");
  } catch (const Failure& failure) {
    // Records the failure but lets the test go on, so that the immutable flag is still cleared
    // below.
    ADD_FAILURE() << failure.what();
  }
  // An immutable file cannot be deleted, so the flag has to go before the temporary folder does.
  set_immutable(folder / "job" / "protected.png", false);
  EXPECT_EQ(saved, folder / "photo-protected.png");
  EXPECT_EQ(read_file(folder / "photo-protected.png"), "result");
}

// The name is claimed before the source is touched, so an empty file exists when the rename and
// then the copy fail with error 2. The folder is empty at the end only because move_unique unlinks
// its claim before throwing.
TEST(MoveUnique, AFailedMoveLeavesNothingBehind) {
  TempFolder folder;
  try {
    move_unique(folder / "missing.png", folder.path(), "photo", "png");
    FAIL() << "a missing source was placed";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "No such file or directory (os error 2)");
  }
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

// The guard's block ends before the check, so its destructor has run by then. The second guard
// holds a folder that does not exist, which must pass quietly.
TEST(RemoveOnDrop, RemovesTheFolderTree) {
  TempFolder folder;
  write_file(folder / "job/out/protected.png", "x");
  { RemoveOnDrop guard(folder / "job"); }
  EXPECT_FALSE(fs::exists(folder / "job"));
  { RemoveOnDrop guard(folder / "never-made"); }
}

// Thumbnails outlive their job: run_job returns their path under "thumbs", so only the "jobs" tree
// may go.
TEST(RemoveStaleJobFolders, ClearsEveryLeftoverJobButKeepsThumbnails) {
  TempFolder cache;
  write_file(cache / "jobs/0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10/out/protected.png", "x");
  write_file(cache / "thumbs/0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10.jpg", "t");
  remove_stale_job_folders(cache.path());
  EXPECT_FALSE(fs::exists(cache / "jobs/0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10"));
  EXPECT_TRUE(fs::exists(cache / "thumbs/0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10.jpg"));
}

}  // namespace
}  // namespace larkvane::desktop
