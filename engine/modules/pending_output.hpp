#pragma once
// A job's output file, written under a temporary name beside its final name
// and renamed into place only once it is complete and verified: no final name
// ever holds a partial file, after a failure, a full disk or a kill.
//
// The temporary name is unique ("protected.part-x7Kq2b.mkv" stands for
// "protected.mkv"; the extension stays last for the writers that choose their
// format by it) and locked for as long as the engine that writes it lives. A
// second job clearing the same folder therefore leaves it alone, while the
// clean-up of a later job removes one whose engine died.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace larkvane {

class PendingOutput {
 public:
  // Creates and locks the empty temporary file for `name` in `dir`; throws OsError.
  PendingOutput(const std::filesystem::path& dir, const std::string& name);
  // Removes the temporary file unless it was committed.
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  // Takes the other's file over; the other then holds none.
  PendingOutput(PendingOutput&& other) noexcept;

  // The temporary file, which the writer opens by name.
  const std::filesystem::path& path() const { return temporary_; }

  // Runs `writer`. When it fails while the file can grow no more (a full disk,
  // a quota, the file-size limit), the failure becomes that OsError, whose
  // system text names the cause that an encoder's own message would hide.
  void write(const std::function<void()>& writer) const;

  // Throws that OsError when the file can grow no more.
  void check_room() const;

  // Renames the file onto its final name, replacing whatever is there.
  void commit();

 private:
  std::filesystem::path final_, temporary_;
  int lock_ = -1;
  bool committed_ = false;
};

// The final name that a pending output's temporary name stands for
// ("protected.mkv" for "protected.part-x7Kq2b.mkv"); none for any other name.
std::optional<std::string> pending_final_name(const std::string& name);

// Removes a pending output's temporary file whose engine has ended. False, and
// nothing removed, while a live engine holds it, or when it is not a regular
// file.
bool remove_abandoned(const std::filesystem::path& path);

// ENOSPC, EDQUOT or EFBIG when `file` cannot grow, else 0. The file keeps its
// size.
int growth_error(const std::filesystem::path& file);

}  // namespace larkvane
