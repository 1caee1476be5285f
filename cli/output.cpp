// Outputs that appear whole or not at all, standard input read once, and the temporary
// files of both removed on every path, a terminating signal included.
//
// An output is written to a temporary file in the folder of its target and renamed over
// the target once complete, so that a failed or interrupted run leaves whatever was there.
// A symbolic link is followed: the file it points to is replaced and the link stays. An
// existing target that is not a regular file (a device such as /dev/null, a pipe) is
// written in place, and "-" is standard output.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "cli/cli.h"

namespace cli {

namespace {

// The temporaries that a terminating signal removes. A slot holds a pointer to the path's
// characters, which its owner keeps alive until the slot is cleared.
constexpr int kTemporarySlots = 4096;
std::atomic<const char*> gTemporaries[kTemporarySlots];
static_assert(std::atomic<const char*>::is_always_lock_free);

mode_t gCreationMask = 022;

constexpr int kCleanedSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXFSZ};

extern "C" void RemoveTemporariesAndDie(int signalNumber) {
  for (std::atomic<const char*>& slot : gTemporaries) {
    const char* path = slot.load();
    if (path) unlink(path);
  }
  // The handler was installed to run once: the signal, raised again, ends the process as
  // it would have without the handler.
  raise(signalNumber);
}

int Register(const char* path) {
  for (int i = 0; i < kTemporarySlots; ++i) {
    const char* empty = nullptr;
    if (gTemporaries[i].compare_exchange_strong(empty, path)) return i;
  }
  return -1;
}

void Forget(int slot) {
  if (slot >= 0) gTemporaries[slot].store(nullptr);
}

// Points a slot at another copy of its path, with no moment at which it holds neither.
void Repoint(int slot, const char* path) {
  if (slot >= 0) gTemporaries[slot].store(path);
}

// The longest stem a temporary's name keeps of its target's, so that ".STEM.dxfflt-XXXXXX"
// stays within a file name's 255 bytes.
constexpr size_t kMaxStem = 200;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a target names once symbolic links are followed: the file that gets replaced.
// A link that points nowhere yet names the file it would point to.
std::string FollowLinks(const std::string& target) {
  std::string path = target;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
    if (length <= 0) return path;
    link[length] = '\0';
    path = link[0] == '/' ? std::string(link) : FolderOf(path) + "/" + link;
  }
  return path;
}

std::string SystemReason(int error) { return std::string(" (") + strerror(error) + ")"; }

// Writes all of the bytes to a descriptor, across short writes and signals.
bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Standard input, once copied.
struct StandardInput {
  std::mutex lock;
  bool copied = false;
  std::string path;  // the copy
  int slot = -1;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
};

StandardInput& TheStandardInput() {
  static StandardInput input;
  return input;
}

}  // namespace

void InstallSignalCleanup() {
  gCreationMask = umask(0);
  umask(gCreationMask);
  for (int signalNumber : kCleanedSignals) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTemporariesAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanedSignals) sigaddset(&action.sa_mask, other);
    struct sigaction previous;
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
}

TemporaryFile::~TemporaryFile() { Remove(); }

bool TemporaryFile::Create(const std::string& folder, const std::string& stem, std::string* error) {
  Remove();
  path_ = folder + "/." + stem.substr(0, kMaxStem) + ".dxfflt-XXXXXX";
  // The cleaned signals wait while the file is made and registered: a signal in between
  // would leave a temporary that no slot names.
  sigset_t cleaned;
  sigset_t previous;
  sigemptyset(&cleaned);
  for (int signalNumber : kCleanedSignals) sigaddset(&cleaned, signalNumber);
  pthread_sigmask(SIG_BLOCK, &cleaned, &previous);
  fd_ = mkostemp(path_.data(), O_CLOEXEC);
  const int saved = errno;
  if (fd_ >= 0) slot_ = Register(path_.c_str());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd_ < 0) {
    path_.clear();
    *error = SystemReason(saved);
    return false;
  }
  return true;
}

void TemporaryFile::CloseDescriptor() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void TemporaryFile::Remove() {
  CloseDescriptor();
  if (!path_.empty()) unlink(path_.c_str());
  Forget(slot_);
  slot_ = -1;
  path_.clear();
}

bool TemporaryFile::RenameTo(const std::string& target, std::string* error) {
  CloseDescriptor();
  if (rename(path_.c_str(), target.c_str()) != 0) {
    *error = SystemReason(errno);
    return false;
  }
  // Renamed first and forgotten after: a signal in between unlinks a name that is gone.
  Forget(slot_);
  slot_ = -1;
  path_.clear();
  return true;
}

bool OutputFile::Open(const std::string& target, std::string* error) {
  target_ = target;
  if (target == "-") {
    direct_ = true;
    fd_ = STDOUT_FILENO;
    return true;
  }
  final_ = FollowLinks(target);
  struct stat info;
  const bool exists = stat(final_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    *error = "is a directory";
    return false;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a pipe: written in place.
    direct_ = true;
    fd_ = open(final_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      *error = StatusText(kStatusCannotCreate) + SystemReason(errno);
      return false;
    }
    return true;
  }
  // A file the user may not write stays as it is, although its folder would let it be
  // replaced.
  if (exists && access(final_.c_str(), W_OK) != 0) {
    *error = StatusText(kStatusCannotCreate) + SystemReason(errno);
    return false;
  }
  std::string reason;
  if (!temporary_.Create(FolderOf(final_), BaseOf(final_), &reason)) {
    *error = StatusText(kStatusCannotCreate) + reason;
    return false;
  }
  // The new file gets the old one's owner (where the system lets it) and permissions, or
  // the permissions a new file would get.
  if (exists && fchown(temporary_.fd(), info.st_uid, info.st_gid) != 0) {
    // Another user's file becomes the caller's, as any editor's save makes it.
  }
  fchmod(temporary_.fd(), exists ? (info.st_mode & 07777) : (0666 & ~gCreationMask));
  fd_ = temporary_.fd();
  return true;
}

const std::string& OutputFile::WritePath() const { return direct_ ? final_ : temporary_.path(); }

bool OutputFile::Commit(std::string* error) {
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    if (fd != STDOUT_FILENO && close(fd) != 0 && errno != EINTR) {
      *error = "cannot be written" + SystemReason(errno);
      return false;
    }
    return true;
  }
  fd_ = -1;
  // Whatever the writer buffered has reached the file: a close that fails (a full disk on
  // a network file system) fails the output.
  const int fd = temporary_.fd();
  temporary_.ForgetDescriptor();
  if (close(fd) != 0 && errno != EINTR) {
    *error = "cannot be written" + SystemReason(errno);
    temporary_.Remove();
    return false;
  }
  std::string reason;
  if (!temporary_.RenameTo(final_, &reason)) {
    *error = "cannot be put in place" + reason;
    temporary_.Remove();
    return false;
  }
  return true;
}

void OutputFile::Abandon() {
  if (direct_) {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
    fd_ = -1;
    return;
  }
  fd_ = -1;
  temporary_.Remove();
}

OutputFile::~OutputFile() { Abandon(); }

bool CopyToStandardOutput(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot be read back" + SystemReason(errno);
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot be read back" + SystemReason(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(STDOUT_FILENO, buffer, static_cast<size_t>(n))) {
      *error = "cannot be written" + SystemReason(errno);
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

bool ReadStandardInput(std::string* path, std::string* error) {
  StandardInput& in = TheStandardInput();
  std::lock_guard guard(in.lock);
  if (in.copied) {
    *path = in.path;
    return true;
  }
  struct stat info;
  if (fstat(STDIN_FILENO, &info) == 0) {
    in.regular = S_ISREG(info.st_mode);
    in.device = info.st_dev;
    in.inode = info.st_ino;
  }
  const char* dir = getenv("TMPDIR");
  TemporaryFile copy;
  std::string reason;
  if (!copy.Create(dir && *dir ? dir : "/tmp", "stdin", &reason)) {
    *error = "cannot be copied to a temporary file" + reason;
    return false;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot be read" + SystemReason(errno);
      return false;
    }
    if (n == 0) break;
    if (!WriteAll(copy.fd(), buffer, static_cast<size_t>(n))) {
      *error = "cannot be copied to a temporary file" + SystemReason(errno);
      return false;
    }
  }
  // The copy lives until the process ends; the registry keeps its name for the signals.
  in.path = copy.path();
  Repoint(copy.slot(), in.path.c_str());
  in.slot = copy.Release();
  in.copied = true;
  *path = in.path;
  return true;
}

void RemoveStandardInputCopy() {
  StandardInput& in = TheStandardInput();
  std::lock_guard guard(in.lock);
  if (!in.copied) return;
  unlink(in.path.c_str());
  Forget(in.slot);
  in.slot = -1;
}

bool IsStandardInputCopy(const std::string& path) {
  StandardInput& in = TheStandardInput();
  std::lock_guard guard(in.lock);
  return in.copied && path == in.path;
}

std::string DisplayName(const std::string& path) { return IsStandardInputCopy(path) ? "-" : path; }

bool SameFile(const std::string& input, const std::string& output) {
  if (output == "-") return false;
  struct stat out;
  if (stat(output.c_str(), &out) != 0) return false;
  StandardInput& in = TheStandardInput();
  {
    std::lock_guard guard(in.lock);
    if (in.copied && input == in.path) {
      return in.regular && in.device == out.st_dev && in.inode == out.st_ino;
    }
  }
  struct stat info;
  return stat(input.c_str(), &info) == 0 && info.st_dev == out.st_dev && info.st_ino == out.st_ino;
}

}  // namespace cli
