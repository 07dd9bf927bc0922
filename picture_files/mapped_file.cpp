#include "picture_files/mapped_file.h"

#include "picture_files/file_io.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <utility>

#if !defined(_WIN32) && !defined(MAP_POPULATE)
#define MAP_POPULATE 0  // where it is missing, pages come as they are first read
#endif

namespace rankpic {

#ifdef _WIN32

BusErrorGuard::BusErrorGuard(const void*, std::size_t, const std::string&) {}
BusErrorGuard::~BusErrorGuard() = default;

MappedFile::MappedFile(const std::string&, std::size_t, std::string fault_message)
    : fault_message_(std::move(fault_message)) {}
MappedFile::~MappedFile() = default;

#else

namespace {

// The guarded ranges, for the handler: a slot's range and message are set
// before its `start` is published, and `start` is cleared before they change.
struct GuardedRange {
  std::atomic<const std::uint8_t*> start{nullptr};
  std::size_t size = 0;
  const std::string* message = nullptr;
};
GuardedRange g_ranges[2];
int g_guards = 0;  // live guards; the handler is installed while there are any
struct sigaction g_previous {};

void on_bus_error(int signal, siginfo_t* info, void*) {
  // A positive code is a fault of this thread's own access, not a signal sent.
  if (info->si_code > 0) {
    const auto* at = static_cast<const std::uint8_t*>(info->si_addr);
    for (const GuardedRange& range : g_ranges) {
      const std::uint8_t* start = range.start.load();
      if (start == nullptr || at < start || at >= start + range.size) continue;
      remove_temporary_file_now();
      [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, range.message->data(), range.message->size());
      ::_exit(1);
    }
  }
  // Not ours: the disposition from before takes over. A fault comes again as
  // the access is retried; a signal sent is sent again.
  ::sigaction(signal, &g_previous, nullptr);
  if (info->si_code <= 0) ::raise(signal);
}

}  // namespace

BusErrorGuard::BusErrorGuard(const void* start, std::size_t size, const std::string& message) {
  for (int i = 0; i < 2; ++i) {
    if (g_ranges[i].start.load() == nullptr) {
      slot_ = i;
      break;
    }
  }
  if (slot_ < 0) return;
  if (g_guards == 0) {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    // The ending signals wait while the handler removes the new file.
    sigemptyset(&action.sa_mask);
    for (const int ending : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, ending);
    if (::sigaction(SIGBUS, &action, &g_previous) != 0) {
      slot_ = -1;
      return;
    }
  }
  ++g_guards;
  GuardedRange& range = g_ranges[slot_];
  range.size = size;
  range.message = &message;
  range.start.store(static_cast<const std::uint8_t*>(start));
}

BusErrorGuard::~BusErrorGuard() {
  if (slot_ < 0) return;
  g_ranges[slot_].start.store(nullptr);
  if (--g_guards == 0) ::sigaction(SIGBUS, &g_previous, nullptr);
}

MappedFile::MappedFile(const std::string& path, std::size_t limit, std::string fault_message)
    : fault_message_(std::move(fault_message)) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  // Non-blocking: should a pipe have taken the file's place meanwhile, the
  // open does not wait for its writer, and the check below turns it down.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return;
  const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  const std::size_t size = regular ? std::min(limit, std::size_t(status.st_size)) : 0;
  // Populated at once: one call rather than a fault every few pages.
  void* data = size == 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
  ::close(descriptor);  // the mapping outlives it
  if (data == MAP_FAILED) return;
  data_ = static_cast<const std::uint8_t*>(data);
  size_ = size;
  guard_.emplace(data_, size_, fault_message_);
}

MappedFile::~MappedFile() {
  if (data_ == nullptr) return;
  guard_.reset();
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

#endif

}  // namespace rankpic
