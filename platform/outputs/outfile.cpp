// outfile.cpp - outputs written whole or not at all.
#include "platform/outputs/outfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#define QUELVORN_LINUX_FILES 1
#endif

#include "platform/process/process.h"

namespace pc98 {

namespace {

constexpr int kMaxLinks = 40;  // links the kernel follows in one name; more is a loop
constexpr size_t kCopyChunk = 1 << 16;
constexpr int kLookMs = 20;                     // how often a wait for a FIFO's reader or a lock looks again
constexpr char kOldPrefix[] = "quelvorn-old.";  // the old contents of a file written in place
constexpr char kNotFound[] = "left as it is: another file or a link took its name during the run";

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `name` cut (at a character's start) to leave `room` bytes of a name in
// `folder`.
std::string cut_to_fit(std::string name, const std::string& folder, size_t room) {
  long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  const size_t fits = size_t(longest) > room ? size_t(longest) - room : 1;
  if (name.size() > fits) {
    size_t cut = fits;
    while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

// The temporary name beside `path`: ".NAME.XXXXXX", the name cut where the
// whole would be longer than the folder takes.
std::string temp_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return dir + "." + cut_to_fit(name_of(path), folder_of(path), 8) + ".XXXXXX";
}

// Six characters in place of the name's "XXXXXX", another set each call.
void fill_name(std::string* name) {
  static uint64_t calls = 0;
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t x = uint64_t(getpid()) << 40 ^ uint64_t(time(nullptr)) ^ ++calls * 0x9E3779B97F4A7C15u;
  for (size_t i = name->size() - 6; i < name->size(); ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    (*name)[i] = kChars[(x >> 33) % 62];
  }
}

std::string temp_folder() {
  const char* dir = getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

bool same_as_fd(const struct stat& st, int fd) {
  struct stat s {};
  return fstat(fd, &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino;
}

bool fail_with(std::string* why, const std::string& target, const std::string& reason) {
  *why = target + ": " + reason;
  return false;
}

// Whether this process may act as any file's owner (CAP_FOWNER), as it
// must to replace another user's file in a folder with the sticky bit.
bool may_act_as_any_owner() {
#ifdef QUELVORN_LINUX_FILES
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &head, data) == 0) return data[CAP_FOWNER / 32].effective >> (CAP_FOWNER % 32) & 1;
#endif
  return geteuid() == 0;
}

// The descriptor of this process a name of /proc or /dev/fd stands for
// ("/proc/self/fd/1", "/dev/fd/1"), or -1.
int descriptor_named(const std::string& name) {
  for (const char* prefix : {"/proc/self/fd/", "/proc/thread-self/fd/", "/dev/fd/"}) {
    const size_t n = strlen(prefix);
    if (name.compare(0, n, prefix) != 0 || name.size() == n || name.size() > n + 9) continue;
    if (!std::all_of(name.begin() + long(n), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    return atoi(name.c_str() + n);
  }
  return -1;
}

// The file `target` names: its links followed as the kernel follows them,
// to the name of the file they lead to (which may not exist). False, with
// the reason, for a loop or a link that is not to be followed.
bool follow_links(const std::string& target, std::string* path, std::string* why) {
  std::string at = target;
  for (int links = 0;; ++links) {
    struct stat link {};
    if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;  // what is not there is found out later
    if (links == kMaxLinks) return fail_with(why, target, strerror(ELOOP));
    // Standard output closed at the start has /dev/null in its place: the
    // output would go nowhere, and the run would say it was written.
    if (const int fd = descriptor_named(at); closed_at_start(fd)) {
      static const char* const kStd[] = {"standard input", "standard output", "standard error"};
      return fail_with(why, target, std::string("is ") + kStd[fd] + ", which was closed when the program started");
    }
    // The kernel's rule for a folder that everyone may write, with the
    // sticky bit: a link there is followed only for its owner or the
    // folder's (another user may have put it there).
    struct stat folder {};
    if (stat(folder_of(at).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
        link.st_uid != geteuid() && link.st_uid != folder.st_uid)
      return fail_with(why, target,
                       "is another user's link in a shared folder with the sticky bit; it is not followed");
    char to[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), to, sizeof to);
    if (n < 0) return fail_with(why, target, strerror(errno));
    if (size_t(n) == sizeof to) return fail_with(why, target, strerror(ENAMETOOLONG));
    const size_t slash = at.rfind('/');
    at = to[0] == '/' || slash == std::string::npos ? std::string(to, size_t(n))
                                                    : at.substr(0, slash + 1) + std::string(to, size_t(n));
  }
  *path = at;
  return true;
}

// The name of the kernel's own file system `path` is on (/proc, /sys and
// the like, whose files are settings of the kernel's, not files: an image
// written into /proc/sys/kernel/hostname becomes the host's name), or null.
const char* kernel_file_system(const std::string& path) {
#ifdef QUELVORN_LINUX_FILES
  static const struct {
    unsigned long magic;
    const char* name;
  } kKernel[] = {{PROC_SUPER_MAGIC, "proc"},     {SYSFS_MAGIC, "sysfs"},           {DEBUGFS_MAGIC, "debugfs"},
                 {TRACEFS_MAGIC, "tracefs"},     {SECURITYFS_MAGIC, "securityfs"}, {SELINUX_MAGIC, "selinuxfs"},
                 {SMACK_MAGIC, "smackfs"},       {CGROUP_SUPER_MAGIC, "cgroup"},   {CGROUP2_SUPER_MAGIC, "cgroup2"},
                 {BPF_FS_MAGIC, "bpf"},          {EFIVARFS_MAGIC, "efivarfs"},     {PSTOREFS_MAGIC, "pstore"},
                 {BINFMTFS_MAGIC, "binfmt_misc"}};
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return nullptr;
  for (const auto& k : kKernel)
    if ((unsigned long)fs.f_type == k.magic) return k.name;
#else
  (void)path;
#endif
  return nullptr;
}

// Why the regular file `path` (of status `st`) cannot be replaced by a new
// file under its name, or "" when it can be.
std::string why_not_replaceable(const std::string& path, const struct stat& st) {
  const std::string folder = folder_of(path);
  struct stat dir {};
  if (access(folder.c_str(), W_OK | X_OK) != 0 || stat(folder.c_str(), &dir) != 0)
    return "its folder may not be written";
  if (dir.st_dev != st.st_dev) return "a file is mounted over its name";
  if ((dir.st_mode & S_ISVTX) && st.st_uid != geteuid() && dir.st_uid != geteuid() && !may_act_as_any_owner())
    return "it is another user's file in a folder with the sticky bit";
  return "";
}

// How the existing file `path` (of status `st`), named `target`, is to be
// written; false, with the reason, when it is not to be. A file reached
// only through a link of /proc (`through_link`) is written through it, in
// place.
bool plan_existing(const std::string& target, OutFile::Way* way, const std::string& path, const struct stat& st,
                   bool through_link, std::string* why) {
  // The program's messages go there too, and would be mixed into the file
  // (a device that only takes bytes in, such as /dev/null, keeps nothing).
  if (!S_ISCHR(st.st_mode) && same_as_fd(st, STDOUT_FILENO))
    return fail_with(why, target, "is the program's own standard output, which its messages also go to");
  if (!S_ISCHR(st.st_mode) && same_as_fd(st, STDERR_FILENO))
    return fail_with(why, target, "is the program's own standard error, which its messages also go to");
  if (S_ISDIR(st.st_mode)) return fail_with(why, target, strerror(EISDIR));
  if (S_ISBLK(st.st_mode)) return fail_with(why, target, "is a block device; outputs are never written into one");
  if (S_ISSOCK(st.st_mode)) return fail_with(why, target, "is a socket");
  if (S_ISCHR(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail_with(why, target, strerror(errno));
    const bool terminal = isatty(fd);
    close(fd);
    if (terminal) return fail_with(why, target, "is a terminal");
    *way = OutFile::Way::STREAM;
    return true;
  }
  if (S_ISFIFO(st.st_mode)) {
    *way = OutFile::Way::STREAM;
    return true;
  }
  if (const char* kernel = kernel_file_system(path))
    return fail_with(
        why, target,
        std::string("is a file of the kernel's ") + kernel + " file system; outputs are never written into one");
  bool mounted = false;  // a file mounted over its name, which a rename cannot replace (EBUSY)
#ifdef QUELVORN_LINUX_FILES
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &sx) == 0) {
    const uint64_t attributes = sx.stx_attributes & sx.stx_attributes_mask;
    if (attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND))
      return fail_with(why, target, "is immutable or append-only; it can be neither replaced nor written over");
    mounted = attributes & STATX_ATTR_MOUNT_ROOT;
  }
#endif
  // A regular file: replaced when a file can be put in its place, otherwise
  // written in place if the user may.
  const std::string replace = through_link ? "it is reached through a link of /proc"
                              : mounted    ? "a file is mounted over its name"
                                           : why_not_replaceable(path, st);
  if (replace.empty()) return true;
  if (access(path.c_str(), W_OK) != 0)
    return fail_with(why, target, std::string(strerror(errno)) + " (nor can it be replaced: " + replace + ")");
  // Opened for writing as it will be (a read-only file system, a program
  // that runs from the file); a lease that would hold the open is no refusal.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != EWOULDBLOCK) return fail_with(why, target, strerror(errno));
  if (fd >= 0) close(fd);
  *way = OutFile::Way::IN_PLACE;
  return true;
}

// How `target` is to be written, into `path`; false, with the reason, when
// it is not to be. `st` gets the existing file's status (st_mode 0 when
// there is none).
bool plan(const std::string& target, OutFile::Way* way, std::string* path, struct stat* st, std::string* why) {
  *way = OutFile::Way::BESIDE;
  *st = {};
  if (!follow_links(target, path, why)) return false;
  const bool found = stat(path->c_str(), st) == 0;
  const int err = errno;
  if (*path != target) {
    // A link that the kernel follows by other means than its text (those
    // of /proc, such as /dev/stdout) is written through as it stands.
    struct stat named {};
    if (stat(target.c_str(), &named) == 0 && (!found || named.st_dev != st->st_dev || named.st_ino != st->st_ino)) {
      *path = target;
      *st = named;
      return plan_existing(target, way, *path, *st, true, why);
    }
  }
  if (found) return plan_existing(target, way, *path, *st, false, why);
  *st = {};
  if (err != ENOENT) return fail_with(why, target, strerror(err));
  struct stat folder {};
  if (stat(folder_of(*path).c_str(), &folder) != 0) return fail_with(why, target, strerror(errno));
  if (!S_ISDIR(folder.st_mode)) return fail_with(why, target, strerror(ENOTDIR));
  return true;
}

std::string proc_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file to write in `folder` that has no name there yet (O_TMPFILE), given
// one through /proc at the end; where the file system makes none, a file
// under the name `name` (in the form of `*name`, tracked until renamed or
// removed). Its descriptor, or -1 with errno.
int make_file_in(const std::string& folder, std::string* name) {
#if defined(O_TMPFILE) && defined(QUELVORN_LINUX_FILES)
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    if (access(proc_name(unnamed).c_str(), F_OK) == 0) {
      name->clear();
      return unnamed;
    }
    close(unnamed);  // no /proc to give it a name through
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return -1;
  }
#else
  (void)folder;
#endif
  SignalsHeld held;  // a signal now would find the file made but not yet known
  const int fd = mkostemp(name->data(), O_CLOEXEC);
  if (fd < 0) return -1;
  track_temp_file(name->c_str());
  return fd;
}

// An unnamed file in the temporary folder: nothing is left of it, however
// the process ends.
FILE* unnamed_file(std::string* why, const std::string& target) {
  std::string name = temp_folder() + "/.quelvorn.XXXXXX";
  SignalsHeld held;  // from its making to its removal, as in OutFile::check
  const int fd = make_file_in(temp_folder(), &name);
  if (fd < 0) {
    *why = target + ": cannot keep the output until it is whole: " + name + ": " + strerror(errno);
    return nullptr;
  }
  if (!name.empty()) {
    unlink(name.c_str());
    untrack_temp_file(name.c_str());
  }
  FILE* f = fdopen(fd, "w+b");
  if (!f) {
    *why = target + ": " + strerror(errno);
    close(fd);
  }
  return f;
}

// Gives the unnamed file `fd` the name `path`, through a temporary name
// beside it; 0, or the errno. The names are taken in the folder's own
// descriptor: the temporary one is longer than the target's, which may be
// as long as a path may be.
int link_into_place(int fd, const std::string& path) {
  const std::string from = proc_name(fd), folder = folder_of(path), name = name_of(path);
#ifdef O_PATH
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  if (dir < 0) return errno;
  int err = EEXIST;
  for (int tries = 0; tries < 100 && err == EEXIST; ++tries) {
    std::string temp = "." + cut_to_fit(name, folder, 8) + ".XXXXXX";
    fill_name(&temp);
    SignalsHeld held;  // named and renamed in one step
    if (linkat(AT_FDCWD, from.c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      err = errno;
      continue;
    }
    err = renameat(dir, temp.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
    if (err) unlinkat(dir, temp.c_str(), 0);
    break;
  }
  close(dir);
  return err;
}

// Writes the `n` bytes of `from` (from its start) into `to`: at its start
// for a regular file, as they go for a stream; where the stream does not
// block (O_NONBLOCK), a signal that ends the run gives up a write that
// waits. 0, or the errno (EINTR: given up); `done` gets the bytes written.
int copy_bytes(int from, int to, off_t n, bool stream, off_t* done) {
  char buf[kCopyChunk];
  *done = 0;
  while (*done < n) {
    const ssize_t got = pread(from, buf, size_t(std::min<off_t>(n - *done, off_t(sizeof buf))), *done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    for (ssize_t put = 0; put < got;) {
      const ssize_t k =
          stream ? ::write(to, buf + put, size_t(got - put)) : pwrite(to, buf + put, size_t(got - put), *done + put);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && stream && errno == EAGAIN) {
        pollfd room{to, POLLOUT, 0};
        if (poll_unless_signal(&room, 1, -1) >= 0) continue;
        *done += put;
        return EINTR;
      }
      if (k <= 0) {
        *done += put;
        return k < 0 ? errno : EIO;
      }
      put += k;
    }
    *done += got;
  }
  return 0;
}

off_t size_of(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : 0;
}

}  // namespace

bool OutFile::check(const std::string& target, std::string* why) {
  Way way = Way::BESIDE;
  std::string path;
  struct stat st {};
  if (!plan(target, &way, &path, &st, why)) return false;
  if (way == Way::BESIDE) {
    // A file beside it is made and removed, as the output will be. This
    // runs before the signals have their handlers: one taken between the
    // two would end the process with the file left.
    SignalsHeld held;
    std::string name = temp_name(path);
    const int fd = make_file_in(folder_of(path), &name);
    if (fd < 0) return fail_with(why, target, strerror(errno));
    close(fd);
    if (!name.empty()) {
      unlink(name.c_str());
      untrack_temp_file(name.c_str());
    }
    return true;
  }
  FILE* f = unnamed_file(why, target);
  if (!f) return false;
  fclose(f);
  return true;
}

bool OutFile::same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  const bool has_a = stat(a.c_str(), &sa) == 0, has_b = stat(b.c_str(), &sb) == 0;
  if ((has_a && S_ISCHR(sa.st_mode)) || (has_b && S_ISCHR(sb.st_mode))) return false;
  if (a == b) return true;
  if (has_a || has_b) return has_a && has_b && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // Neither is there yet: the same name in the same folder, once the links
  // and the folders' own links are followed.
  std::string pa, pb, why;
  if (!follow_links(a, &pa, &why) || !follow_links(b, &pb, &why)) return false;
  const auto full = [](const std::string& p) {
    char* folder = realpath(folder_of(p).c_str(), nullptr);
    const std::string whole = folder ? std::string(folder) + "/" + name_of(p) : p;
    free(folder);
    return whole;
  };
  return full(pa) == full(pb);
}

bool OutFile::open(const std::string& target, std::string* why) {
  abandon();
  target_ = target;
  struct stat st {};
  if (!plan(target, &way_, &path_, &st, why)) return false;
  found_ = st.st_mode != 0;
  found_dev_ = st.st_dev;
  found_ino_ = st.st_ino;
#ifdef O_PATH
  if (found_) {
    found_fd_ = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
    if (found_fd_ >= 0 && !same_as_fd(st, found_fd_)) found_ = false;  // already another file
  }
#endif
  if (way_ != Way::BESIDE) {
    file_ = unnamed_file(why, target);
    return file_ != nullptr;
  }
  temp_ = temp_name(path_);
  const int fd = make_file_in(folder_of(path_), &temp_);
  if (fd < 0) {
    temp_.clear();
    return fail_with(why, target, strerror(errno));
  }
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
  file_ = fdopen(fd, "w+b");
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

bool OutFile::is_found(const struct stat& st) const {
  return found_ && st.st_dev == found_dev_ && st.st_ino == found_ino_;
}

// The whole output, under a temporary name or none, given the target's
// name; where its folder no longer takes it, written in place instead.
bool OutFile::put_beside(std::string* reason) {
  int err = 0;
  if (temp_.empty()) {
    err = link_into_place(fileno(file_), path_);
  } else {
    if (fclose(file_) != 0) err = errno;
    file_ = nullptr;
    SignalsHeld held;
    if (!err && rename(temp_.c_str(), path_.c_str()) != 0) err = errno;
    if (!err) {
      untrack_temp_file(temp_.c_str());
      temp_.clear();
    }
  }
  if (!err) return true;
  const bool folder_shut = err == EACCES || err == EPERM || err == EROFS;
  struct stat st {};
  if (folder_shut && file_ && stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && is_found(st) &&
      access(path_.c_str(), W_OK) == 0) {
    fprintf(stderr, "quelvorn: %s: its folder no longer takes new files (%s); written in place\n", target_.c_str(),
            strerror(err));
    return copy_in_place(fileno(file_), reason);
  }
  *reason = folder_shut ? std::string("not written: its folder no longer takes new files (") + strerror(err) + ")"
                        : strerror(err);
  if (!temp_.empty() && unlink(temp_.c_str()) != 0)
    *reason += "; " + temp_ + " is left in it: it cannot be removed (" + strerror(errno) + ")";
  return false;
}

// The whole output, copied over the regular file in place: under an
// exclusive lock, its old contents kept until the new ones are whole.
bool OutFile::copy_in_place(int from, std::string* reason) {
  // Not blocking: what is there now may no longer be the regular file it
  // was (a FIFO would wait for ever, a device would be opened).
  bool readable = true;
  int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == EACCES) {
    readable = false;  // the user may write it but not read it: nothing of it can be kept
    fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) {
    *reason = errno == EWOULDBLOCK ? "left as it was: another program holds a lease on it" : strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "left as it is: no longer a regular file";
    return false;
  }
  // Another file, or a link to one, put in its place during the run (where
  // other users may write the folder) is none of the user's asking.
  if (!is_found(st)) {
    *reason = kNotFound;
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Another program that writes it in place: one whole file after the
  // other, never the two mixed.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    if (signal_pending()) {
      *reason = "left as it was: another program holds a lock on it, and the run is ending on a signal";
      return false;
    }
    fprintf(stderr, "quelvorn: %s: waiting for another program that holds a lock on it\n", target_.c_str());
    // Looked at again and again: a wait in flock could not let a signal
    // in only while it waits, and one that came just before would wait.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
      if (poll_unless_signal(nullptr, 0, kLookMs) < 0) {
        *reason = "left as it was: a signal came while it waited for another program's lock on it";
        return false;
      }
    // The program that held it may have put another file in its name.
    struct stat now {};
    if (stat(path_.c_str(), &now) != 0 || !is_found(now)) {
      *reason = kNotFound;
      return false;
    }
  }
  const off_t old_size = size_of(fd), n = size_of(from);
  // The old contents, kept where they can be found should the process end
  // at once before the new ones are whole.
  std::string old;
  int keep = -1;
  if (old_size > 0 && readable) {
    const std::string dir = temp_folder();
    old = dir + "/" + kOldPrefix + cut_to_fit(name_of(path_), dir, sizeof kOldPrefix + 7) + ".XXXXXX";
    {
      SignalsHeld held;
      keep = mkostemp(old.data(), O_CLOEXEC);
      if (keep >= 0) track_temp_file(old.c_str());
    }
    off_t done = 0;
    const int err = keep < 0 ? errno : copy_bytes(fd, keep, old_size, false, &done);
    if (err) {
      if (keep >= 0) {
        SignalsHeld held;
        close(keep);
        unlink(old.c_str());
        untrack_temp_file(old.c_str());
      }
      *reason = "left as it was: its old contents could not be kept while it is written in place: " + old + ": " +
                strerror(err);
      return false;
    }
  }
  const std::string left = keep >= 0      ? "its old contents are in " + old
                           : old_size > 0 ? "its old contents could not be read to be kept"
                                          : "it was empty before";
  {
    const std::string note = target_ + " is left partial, as it was being written in place; " + left;
    SignalsHeld held;
    if (keep >= 0) untrack_temp_file(old.c_str());  // kept now, whatever comes
    track_partial_output(note.c_str());
  }
  off_t done = 0;
  int err = copy_bytes(from, fd, n, false, &done);
  if (!err && ftruncate(fd, n) != 0) err = errno;  // an old file longer than the new
  bool keep_old = false;
  if (err) {
    // The old contents back.
    off_t back = 0;
    const bool restored = keep >= 0 ? copy_bytes(keep, fd, old_size, false, &back) == 0 && ftruncate(fd, old_size) == 0
                                    : old_size == 0 && ftruncate(fd, 0) == 0;
    *reason = std::string(strerror(err)) + (restored ? "; left as it was" : "; it is left partial; " + left);
    keep_old = !restored;
  }
  closer.fd = -1;
  if (close(fd) != 0 && !err) {
    err = errno;
    *reason = std::string(strerror(err)) + " as it was closed; it may be partial; " + left;
    keep_old = true;
  }
  SignalsHeld held;
  track_partial_output(nullptr);
  if (keep >= 0) {
    close(keep);
    if (!keep_old) unlink(old.c_str());
  }
  return !err;
}

// The whole output, written into a FIFO or a device: a FIFO no program
// reads is waited for, with a word, until one does or a signal comes.
bool OutFile::copy_into_stream(int from, std::string* reason) {
  int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENXIO) {
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      if (signal_pending()) {
        *reason = "not written: no program reads it, and the run is ending on a signal";
        return false;
      }
      fprintf(stderr, "quelvorn: %s: waiting for a program to read it\n", target_.c_str());
      // Looked at again and again, as the lock is.
      while ((fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) < 0 && errno == ENXIO)
        if (poll_unless_signal(nullptr, 0, kLookMs) < 0) {
          *reason = "not written: a signal came while it waited for a program to read it";
          return false;
        }
    }
  }
  if (fd < 0) {
    *reason = strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    close(fd);
    *reason = "left as it is: no longer a FIFO or a device";
    return false;
  }
  // Another FIFO or device (a terminal, say) in its place is none of the
  // user's asking either.
  if (!is_found(st)) {
    close(fd);
    *reason = kNotFound;
    return false;
  }
  // Writes wait for the reader as a signal allows them to (copy_bytes);
  // once the run ends on a signal, only a second one ends them.
  if (signal_pending()) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const bool fifo = S_ISFIFO(st.st_mode);
  const std::string note = target_ + ": its reader got only part of the output";
  if (fifo) {
    SignalsHeld held;
    track_partial_output(note.c_str());
  }
  const off_t n = size_of(from);
  off_t done = 0;
  int err = copy_bytes(from, fd, n, true, &done);
  if (close(fd) != 0 && !err && errno != EINTR) err = errno;
  if (fifo) {
    SignalsHeld held;
    track_partial_output(nullptr);
  }
  if (!err) return true;
  const std::string got = std::to_string(done) + " of " + std::to_string(n) + " bytes";
  if (err == EINTR)
    *reason = "its reader got only " + got + ": a signal came while it waited for the reader to take more";
  else if (err == EPIPE)
    *reason = "its reader closed it after " + got;
  else
    *reason = strerror(err);
  return false;
}

bool OutFile::commit(std::string* why) {
  if (!file_) return fail_with(why, target_, "not open");
  if (!error_ && fflush(file_) != 0) error_ = errno;
  std::string reason;
  bool ok = !error_;
  if (!ok)
    reason = way_ == Way::BESIDE ? strerror(error_)
                                 : std::string(strerror(error_)) + " in " + temp_folder() +
                                       ", where the output is kept until it is whole; left as it was";
  else if (way_ == Way::BESIDE)
    ok = put_beside(&reason);
  else if (way_ == Way::IN_PLACE)
    ok = copy_in_place(fileno(file_), &reason);
  else
    ok = copy_into_stream(fileno(file_), &reason);
  if (file_) fclose(file_);
  file_ = nullptr;
  if (ok) {
    temp_.clear();
    abandon();
    return true;
  }
  abandon();
  return fail_with(why, target_, reason);
}

void OutFile::abandon() {
  if (file_) fclose(file_);
  file_ = nullptr;
  error_ = 0;
  if (found_fd_ >= 0) close(found_fd_);
  found_fd_ = -1;
  if (temp_.empty()) return;
  SignalsHeld held;
  unlink(temp_.c_str());
  untrack_temp_file(temp_.c_str());
  temp_.clear();
}

}  // namespace pc98
