// outfile.cpp - outputs written whole or not at all.
#include "platform/outputs/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc98 {

namespace {

mode_t file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool OutFile::open(const std::string& target, std::string* why) {
  abandon();
  target_ = target;
  errno = 0;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      *why = target + ": " + strerror(EISDIR);
      return false;
    }
    file_ = fopen(target.c_str(), "wb");
    if (!file_) *why = target + ": " + strerror(errno);
    return file_ != nullptr;
  }
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string name = dir + "." + base + ".XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *why = target + ": " + strerror(errno);
    return false;
  }
  fchmod(fd, file_mode());  // as an ordinary new file would be
  file_ = fdopen(fd, "wb");
  if (!file_) {
    *why = target + ": " + strerror(errno);
    close(fd);
    unlink(name.c_str());
    return false;
  }
  temp_ = name;
  return true;
}

bool OutFile::write(const void* bytes, size_t n) {
  if (!file_) return false;
  if (error_) return false;
  errno = 0;
  if (fwrite(bytes, 1, n, file_) == n) return true;
  error_ = errno ? errno : EIO;
  return false;
}

bool OutFile::commit(std::string* why) {
  if (!file_) {
    *why = target_ + ": not open";
    return false;
  }
  if (!error_ && fflush(file_) != 0) error_ = errno;
  if (fclose(file_) != 0 && !error_) error_ = errno;
  file_ = nullptr;
  if (error_) {
    *why = target_ + ": " + strerror(error_);
    abandon();
    return false;
  }
  if (!temp_.empty() && rename(temp_.c_str(), target_.c_str()) != 0) {
    *why = target_ + ": " + strerror(errno);
    abandon();
    return false;
  }
  temp_.clear();
  return true;
}

void OutFile::abandon() {
  if (file_) fclose(file_);
  file_ = nullptr;
  error_ = 0;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace pc98
