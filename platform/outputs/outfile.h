// outfile.h - an output file that is whole or not there.
//
// A link as the target is followed, as the kernel follows it, to the file
// it names (which may not exist yet): that file is written, the link stays.
// A link in a shared folder with the sticky bit (such as /tmp) that belongs
// neither to the user nor to the folder's owner is refused, as the kernel
// refuses to follow it.
//
// A new file, or a regular file the user may replace, is written beside its
// target as a file with no name yet (or, where the file system has no such
// files, under a temporary name: a dot, the name, six characters; shortened
// where the name is already as long as the file system allows), and given
// the target's name only when every write, the flush and the close have
// succeeded. A file that is replaced keeps its permission bits, and its
// owner where the user may keep it. Should the folder stop taking files
// before the end, a regular file already there is written in place instead;
// otherwise the output is not written, and nothing is left of it.
//
// A regular file that cannot be replaced (the user may not write its folder;
// another user's file in a folder with the sticky bit; a file mounted over
// its name) is written in place if the user may write it. Such an output,
// and one into a character device (such as /dev/null) or a FIFO, is kept in
// an unnamed file of the temporary folder ($TMPDIR, or /tmp) until it is
// whole, and only then copied into the target. A copy in place holds an
// exclusive lock (flock) on the file, waiting, with a word, while another
// program holds one, so two runs never mix their bytes; and it keeps the old
// contents in $TMPDIR/quelvorn-old.NAME.XXXXXX until the new ones are whole.
// A copy that fails puts the old contents back. A copy writes only the file,
// FIFO or device found at the start: should another file or a link have
// taken its name meanwhile, it is left as it is. A FIFO is waited for, with
// a word, until a program reads it.
//
// A signal that ends the run gives up any of those waits (the target as it
// was), and a write into a FIFO whose reader does not read. Should the
// process end at once during a copy in place, the partial file and the
// place of its old contents are named.
//
// Refused at once, with the reason: a directory, a block device, a socket,
// a terminal, a file of the kernel's own file systems (/proc, /sys, ...),
// the program's own standard output or standard error, a folder that does
// not exist or cannot be written, a file that is immutable or append-only.
// Each of these whether named directly or through a link.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace pc98 {

class OutFile {
 public:
  // How the file is written: beside its target and renamed, or copied into
  // it (a regular file in place, a FIFO or a device) once whole.
  enum class Way { BESIDE, IN_PLACE, STREAM };

  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile() { abandon(); }

  // Whether `target` can be written, found out without leaving anything
  // (for outputs made later in the run). False, with the reason.
  static bool check(const std::string& target, std::string* why);
  // Whether two targets are one file: by name, through links, or as two
  // names of one file. A character device is none (it keeps nothing).
  static bool same_file(const std::string& a, const std::string& b);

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
  // Flushes, closes and puts the file in place; false, with the reason and
  // nothing left behind, when any write failed.
  bool commit(std::string* why);
  // Closes and removes what was written.
  void abandon();

 private:
  bool put_beside(std::string* reason);
  bool copy_in_place(int from, std::string* reason);
  bool copy_into_stream(int from, std::string* reason);
  // Whether `st` is the file found at the start.
  bool is_found(const struct stat& st) const;

  FILE* file_ = nullptr;
  Way way_ = Way::BESIDE;
  int error_ = 0;       // errno of the first failed write
  std::string target_;  // as the user named it
  std::string path_;    // the file written: the target, or the file its links name
  std::string temp_;    // the temporary name beside it, where the file has one
  // The file there at the start (a regular file, a FIFO, a device), the
  // only one a copy writes; held open (where the system can hold a file
  // without reading or writing it), so that no other file can take its
  // number meanwhile.
  bool found_ = false;
  dev_t found_dev_ = 0;
  ino_t found_ino_ = 0;
  int found_fd_ = -1;
};

}  // namespace pc98
