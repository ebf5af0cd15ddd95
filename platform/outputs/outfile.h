// outfile.h - an output file that is whole or not there.
//
// A new file, or a regular file the user may replace, is written beside its
// target under a temporary name (a dot, the name, six random characters;
// shortened where the name is already as long as the file system allows)
// and renamed over it only when every write, the flush and the close have
// succeeded. A file that is replaced keeps its permission bits, and its
// owner where the user may keep it.
//
// Where nothing can be put beside the target, the output is kept in an
// unnamed file of the temporary folder ($TMPDIR, or /tmp) until it is
// whole, and only then copied into the target: a character device (such as
// /dev/null), a FIFO, or a regular file the user may write in a folder the
// user may not. A copy that fails can leave such a regular file partial;
// that is reported like every other failure.
//
// Refused at once, with the reason: a directory, a block device, a socket,
// a terminal, the program's own standard output or standard error, a folder
// that does not exist or cannot be written. Each of these whether named
// directly or through a link.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pc98 {

class OutFile {
 public:
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile() { abandon(); }

  // Whether `target` can be written, found out without leaving anything
  // (for outputs made later in the run). False, with the reason.
  static bool check(const std::string& target, std::string* why);

  // Creates the file to write; false, with the reason, when it cannot be.
  bool open(const std::string& target, std::string* why);
  // Writes all of `n` bytes; false (and the file marked as not whole) when
  // they did not all go.
  bool write(const void* bytes, size_t n);
  // Writes `n` bytes again at `offset`, within what was written already.
  bool rewrite(uint64_t offset, const void* bytes, size_t n);
  // Marks the file as not whole for a reason of the writer's own.
  void fail(int err) {
    if (!error_) error_ = err;
  }
  const std::string& target() const { return target_; }
  // The temporary name beside the target, or "" when there is none.
  const std::string& temp() const { return temp_; }
  // Flushes, closes and puts the file in place; false, with the reason and
  // nothing left behind, when any write failed.
  bool commit(std::string* why);
  // Closes and removes what was written.
  void abandon();

 private:
  enum class Way { BESIDE, STAGED };
  FILE* file_ = nullptr;
  Way way_ = Way::BESIDE;
  int error_ = 0;  // errno of the first failed write
  std::string target_, temp_;
};

}  // namespace pc98
