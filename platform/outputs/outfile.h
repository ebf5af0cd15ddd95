// outfile.h - an output file that is whole or not there: written beside its
// target under a temporary name and renamed over it only when every write,
// the flush and the close have succeeded. A target that exists and is not a
// regular file (a device, a FIFO) is written in place and never removed.
#pragma once

#include <cstdio>
#include <string>

namespace pc98 {

class OutFile {
 public:
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile() { abandon(); }

  // Creates the file to write; false, with the reason, when it cannot be.
  bool open(const std::string& target, std::string* why);
  // Writes all of `n` bytes; false (and the run's output marked failed at
  // commit) when they did not all go.
  bool write(const void* bytes, size_t n);
  // Marks the file as not whole for a reason of the writer's own.
  void fail(int err) {
    if (!error_) error_ = err;
  }
  const std::string& target() const { return target_; }
  // The temporary name, or "" when the target is written in place.
  const std::string& temp() const { return temp_; }
  // Flushes, closes and puts the file in place; false, with the reason and
  // nothing left behind, when any write failed.
  bool commit(std::string* why);
  // Closes and removes what was written.
  void abandon();

 private:
  FILE* file_ = nullptr;
  int error_ = 0;  // errno of the first failed write
  std::string target_, temp_;
};

}  // namespace pc98
