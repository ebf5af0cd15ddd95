// outfile.cpp - outputs written whole or not at all.
#include "platform/outputs/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/process/process.h"

namespace pc98 {

namespace {

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string folder_of(const std::string& target) {
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

// The temporary name beside `target`: ".NAME.XXXXXX", the name cut (at a
// character's start) where the whole would be longer than the folder takes.
std::string temp_name(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  long longest = pathconf(folder_of(target).c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  const size_t room = size_t(longest) - 8;  // the dot and ".XXXXXX"
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (uint8_t(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return dir + "." + base + ".XXXXXX";
}

bool same_as_fd(const struct stat& st, int fd) {
  struct stat s {};
  return fstat(fd, &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino;
}

bool fail_with(std::string* why, const std::string& target, const std::string& reason) {
  *why = target + ": " + reason;
  return false;
}

// How `target` is to be written; false, with the reason, when it is not to
// be. `st` gets the existing file's status (st_mode 0 when there is none).
bool plan(const std::string& target, bool* staged, struct stat* st, std::string* why) {
  *staged = false;
  *st = {};
  if (stat(target.c_str(), st) != 0) {
    const int err = errno;
    *st = {};
    if (err == ENOENT) {
      struct stat folder {};
      if (stat(folder_of(target).c_str(), &folder) != 0) return fail_with(why, target, strerror(errno));
      if (!S_ISDIR(folder.st_mode)) return fail_with(why, target, strerror(ENOTDIR));
      return true;
    }
    return fail_with(why, target, strerror(err));
  }
  // The program's messages go there too, and would be mixed into the file
  // (a device that only takes bytes in, such as /dev/null, keeps nothing).
  if (!S_ISCHR(st->st_mode) && same_as_fd(*st, STDOUT_FILENO))
    return fail_with(why, target, "is the program's own standard output, which its messages also go to");
  if (!S_ISCHR(st->st_mode) && same_as_fd(*st, STDERR_FILENO))
    return fail_with(why, target, "is the program's own standard error, which its messages also go to");
  if (S_ISDIR(st->st_mode)) return fail_with(why, target, strerror(EISDIR));
  if (S_ISBLK(st->st_mode)) return fail_with(why, target, "is a block device; outputs are never written into one");
  if (S_ISSOCK(st->st_mode)) return fail_with(why, target, "is a socket");
  if (S_ISCHR(st->st_mode)) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail_with(why, target, strerror(errno));
    const bool terminal = isatty(fd);
    close(fd);
    if (terminal) return fail_with(why, target, "is a terminal");
    *staged = true;
    return true;
  }
  if (S_ISFIFO(st->st_mode)) {
    *staged = true;
    return true;
  }
  // A regular file: replaced when a file can be made beside it, otherwise
  // written in place if the user may.
  if (access(folder_of(target).c_str(), W_OK | X_OK) == 0) return true;
  if (access(target.c_str(), W_OK) != 0) return fail_with(why, target, strerror(errno));
  *staged = true;
  return true;
}

// An unnamed file in the temporary folder: nothing is left of it, however
// the process ends.
FILE* unnamed_file(std::string* why, const std::string& target) {
  const char* dir = getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/.quelvorn.XXXXXX";
  SignalsHeld held;
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = target + ": cannot keep the output until it is whole: " + name + ": " + strerror(errno);
    return nullptr;
  }
  unlink(name.c_str());
  FILE* f = fdopen(fd, "w+b");
  if (!f) {
    *why = target + ": " + strerror(errno);
    close(fd);
  }
  return f;
}

}  // namespace

bool OutFile::check(const std::string& target, std::string* why) {
  bool staged = false;
  struct stat st {};
  if (!plan(target, &staged, &st, why)) return false;
  if (staged) return true;
  // A file beside it is made and removed, as the output will be.
  std::string name = temp_name(target);
  SignalsHeld held;
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail_with(why, target, strerror(errno));
  close(fd);
  unlink(name.c_str());
  return true;
}

bool OutFile::open(const std::string& target, std::string* why) {
  abandon();
  target_ = target;
  bool staged = false;
  struct stat st {};
  if (!plan(target, &staged, &st, why)) return false;
  if (staged) {
    way_ = Way::STAGED;
    file_ = unnamed_file(why, target);
    return file_ != nullptr;
  }
  way_ = Way::BESIDE;
  std::string name = temp_name(target);
  SignalsHeld held;  // a signal now would find the file made but not yet known
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail_with(why, target, strerror(errno));
  track_temp_file(name.c_str());
  temp_ = name;
  if (S_ISREG(st.st_mode)) {
    // Replacing a file: its permission bits, and its owner and group where
    // the user may give them (as editors do).
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, uid_t(-1), st.st_gid) != 0) {
      // Another owner cannot be given: the file becomes the user's.
    }
    fchmod(fd, st.st_mode & 07777);
  } else {
    fchmod(fd, new_file_mode());  // as an ordinary new file would be
  }
  file_ = fdopen(fd, "wb");
  if (!file_) {
    const int err = errno;
    close(fd);
    abandon();
    return fail_with(why, target, strerror(err));
  }
  return true;
}

bool OutFile::write(const void* bytes, size_t n) {
  if (!file_ || error_) return false;
  errno = 0;
  if (fwrite(bytes, 1, n, file_) == n) return true;
  error_ = errno ? errno : EIO;
  return false;
}

bool OutFile::rewrite(uint64_t offset, const void* bytes, size_t n) {
  if (!file_ || error_) return false;
  if (fseeko(file_, off_t(offset), SEEK_SET) != 0 || fwrite(bytes, 1, n, file_) != n ||
      fseeko(file_, 0, SEEK_END) != 0) {
    error_ = errno ? errno : EIO;
    return false;
  }
  return true;
}

bool OutFile::commit(std::string* why) {
  if (!file_) return fail_with(why, target_, "not open");
  if (!error_ && fflush(file_) != 0) error_ = errno;
  if (!error_ && way_ == Way::STAGED) {
    // The whole output, copied into the target.
    struct stat st {};
    const bool regular = stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC : 0));
    if (fd < 0) error_ = errno;
    char buf[1 << 16];
    for (off_t at = 0; fd >= 0 && !error_;) {
      const ssize_t got = pread(fileno(file_), buf, sizeof buf, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0) error_ = errno;
        break;
      }
      for (ssize_t put = 0; put < got && !error_;) {
        const ssize_t n = ::write(fd, buf + put, size_t(got - put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error_ = n < 0 ? errno : EIO;
        put += n > 0 ? n : 0;
      }
      at += got;
    }
    if (fd >= 0 && close(fd) != 0 && !error_ && errno != EINTR) error_ = errno;
  }
  if (fclose(file_) != 0 && !error_) error_ = errno;
  file_ = nullptr;
  if (error_) {
    const int err = error_;
    abandon();
    return fail_with(why, target_, strerror(err));
  }
  if (!temp_.empty()) {
    SignalsHeld held;
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
      const int err = errno;
      abandon();
      return fail_with(why, target_, strerror(err));
    }
    untrack_temp_file(temp_.c_str());
    temp_.clear();
  }
  return true;
}

void OutFile::abandon() {
  if (file_) fclose(file_);
  file_ = nullptr;
  error_ = 0;
  if (temp_.empty()) return;
  SignalsHeld held;
  unlink(temp_.c_str());
  untrack_temp_file(temp_.c_str());
  temp_.clear();
}

}  // namespace pc98
