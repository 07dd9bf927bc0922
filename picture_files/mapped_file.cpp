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
#include <utility>

#if !defined(_WIN32) && !defined(MAP_POPULATE)
#define MAP_POPULATE 0  // where it is missing, pages come as they are first read
#endif

namespace rankpic {

#ifdef _WIN32

MappedFile::MappedFile(int, std::size_t, std::string fault_message) : fault_message_(std::move(fault_message)) {}
MappedFile::MappedFile(const std::string&, std::size_t, std::string fault_message)
    : fault_message_(std::move(fault_message)) {}
MappedFile::~MappedFile() = default;

#else

namespace {

// The live mapping, for the handler: set before the handler is installed and
// cleared after it is removed.
const std::uint8_t* g_start = nullptr;
std::size_t g_size = 0;
const std::string* g_message = nullptr;
struct sigaction g_previous {};

void on_bus_error(int signal, siginfo_t* info, void*) {
  const auto* at = static_cast<const std::uint8_t*>(info->si_addr);
  if (g_start != nullptr && at >= g_start && at < g_start + g_size) {
    remove_temporary_file_now();
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, g_message->data(), g_message->size());
    ::_exit(1);
  }
  // Not our bytes: the fault is someone else's, and ends the program as it would have.
  ::sigaction(signal, &g_previous, nullptr);
  ::raise(signal);
}

}  // namespace

MappedFile::MappedFile(int descriptor, std::size_t limit, std::string fault_message)
    : fault_message_(std::move(fault_message)) {
  map(descriptor, limit);
}

MappedFile::MappedFile(const std::string& path, std::size_t limit, std::string fault_message)
    : fault_message_(std::move(fault_message)) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  // Non-blocking: should a pipe have taken the file's place meanwhile, the
  // open does not wait for its writer, and map() turns it down.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return;
  map(descriptor, limit);
  ::close(descriptor);
}

void MappedFile::map(int descriptor, std::size_t limit) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) return;
  const std::size_t size = std::min(limit, std::size_t(status.st_size));
  if (size == 0) return;
  // Populated at once: one call rather than a fault every few pages.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
  if (data == MAP_FAILED) return;
  g_start = static_cast<const std::uint8_t*>(data);
  g_size = size;
  g_message = &fault_message_;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &g_previous) != 0) {
    ::munmap(data, size);
    g_start = nullptr;
    return;
  }
  data_ = g_start;
  size_ = size;
}

MappedFile::~MappedFile() {
  if (data_ == nullptr) return;
  ::sigaction(SIGBUS, &g_previous, nullptr);
  g_start = nullptr;
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

#endif

}  // namespace rankpic
