#pragma once
// Paths and files of a job: argument paths, the job-folder guard and the
// placement of a result under a name that never overwrites anything.

#include <filesystem>
#include <optional>
#include <string>

namespace larkvane::desktop {

// The text as a path when it is absolute (begins with "/"), else none. Nothing is
// normalised or looked up. A text holding a NUL byte is never a path.
std::optional<std::filesystem::path> absolute(const std::string& text);

// Removes its folder and everything in it when destroyed; every error is ignored.
class RemoveOnDrop {
 public:
  explicit RemoveOnDrop(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~RemoveOnDrop();
  RemoveOnDrop(const RemoveOnDrop&) = delete;
  RemoveOnDrop& operator=(const RemoveOnDrop&) = delete;
  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// "png" for "protected.png": 1 to 8 ASCII letters or digits after exactly
// "protected.", case kept; otherwise none.
std::optional<std::string> output_ext(const std::string& name);

// The input's name without its last extension (".profile" stays whole,
// "a.tar.gz" gives "a.tar"), invalid UTF-8 replaced; "file" when there is no name.
std::string file_stem_text(const std::filesystem::path& input);

// Places `source` in `folder` as "<stem>-protected.<ext>" or "<stem>-protected
// (N).<ext>" for the first N from 2 to 9999 whose name is free, claiming the name
// by exclusive create. A stem too long for the file system's name limit is cut
// on a character boundary so that the rest of the name stays whole. Throws
// Failure with the system text (or "too many files with this name"); a failed
// placement leaves no file in `folder`.
std::filesystem::path move_unique(const std::filesystem::path& source, const std::filesystem::path& folder,
                                  const std::string& stem, const std::string& ext);

// Removes the job folders that earlier runs of the program left behind (a run
// that died during a job). For the first instance to call once, before any job.
void remove_stale_job_folders(const std::filesystem::path& cache_dir);

}  // namespace larkvane::desktop
