// Whole-file reads and writes for the programs. Errors come back as text that
// names the reason; the caller adds the file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace rankpic {

// File names are UTF-8 on Windows, which gets them as wide characters, so that
// any name reaches the file; elsewhere they are bytes, as the system has them.

// The program's arguments after its name: on Windows from the wide-character
// command line, since a narrow main() gets only what the code page can spell.
std::vector<std::string> program_arguments(int argc, char** argv);

// Opens the file at `path` as std::fopen does.
std::FILE* open_file(const std::string& path, const char* mode);

// Reads the file at `path`, but never more than `limit` bytes of it.
std::string read_file(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes);

// Reads the file at `path` into `buffer` until the file ends or the buffer is
// full, and stores the count in `size`: a file longer than the buffer is read
// no further. The pages the file fills are mapped in at once (map_in.h); pages
// past the file's bytes are never touched.
std::string read_file(const std::string& path, std::span<std::uint8_t> buffer, std::size_t& size);

// The same from an open file such as stdin, read through its descriptor (so
// nothing may have been read from it through stdio yet): reads until its end or
// `limit` bytes, whichever comes first, so an endless pipe cannot keep it reading.
// A non-blocking descriptor (a pipe that came with O_NONBLOCK) is waited on.
std::string read_stream(std::FILE* file, std::size_t limit, std::vector<std::uint8_t>& bytes);

// Reads through stdio as std::getc and std::fread do, but waits where a
// non-blocking descriptor has nothing yet instead of failing with EAGAIN.
int getc_waiting(std::FILE* file);
std::size_t fread_waiting(void* buffer, std::size_t size, std::FILE* file);

// Writes all of `bytes` to standard output, whatever it is: a pipe takes them
// in pieces, a terminal or file at once, a non-blocking pipe when it has room.
std::string write_standard_output(std::span<const std::uint8_t> bytes);

// Replaces the file at `path` with `bytes` in one step: they go to a new file in
// the same directory, which is renamed over `path` only once it is complete and
// on disk, and the directory is flushed after the rename, so that neither a
// failed write nor a power loss after success brings back the old contents or
// a part of the new.
//
// An existing regular file keeps its permission bits, and when run as root its
// owner and group, as an edit in place would; a new file gets the mode the
// umask gives. A symbolic link at `path` is itself replaced by the new file,
// which then counts as new, and what it pointed to is left alone.
//
// What is not a file is not replaced: a device, a pipe or a socket, or a
// symbolic link to one (/dev/null, /dev/stdout on a pipe), is opened and
// written where it stands, with no temporary file and no rename.
//
// SIGINT, SIGTERM and SIGHUP while the new file is written remove it, then end
// the program by the same signal; signals that the program ignores or handles
// itself are left to it. One replace_file at a time in a process gets this.
//
// On Windows (file_io_windows.cpp) the same in Windows' terms: the temporary
// is flushed with FlushFileBuffers and moved over `path` by MoveFileExW with
// write-through, a read-only file is not replaced, and Ctrl+C, Ctrl+Break or
// a closed console remove the temporary before the program ends.
//
// Returns an empty string on success, else the reason. When no file could be
// made in the directory at all, the reason names the directory ("cannot create
// a file in .: Permission denied") and `*directory_failed`, if given, is set.
// A directory that cannot be flushed after the rename is a failure too, though
// the new file is then already in place ("in place, but not yet safe on disk: ...").
std::string replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                         bool* directory_failed = nullptr);

// The same for a file made a piece at a time: `next_piece` returns the next
// bytes, valid until it is called again, and an empty span after the last.
std::string replace_file(const std::string& path, const std::function<std::span<const std::uint8_t>()>& next_piece,
                         bool* directory_failed = nullptr);

#ifndef _WIN32
// Removes the new file of a replace_file in progress, if there is one. Safe in
// a signal handler: for one that ends the program on a fault of its own.
void remove_temporary_file_now();
#endif

// The same for a file of `size` bytes that `fill` makes in place: in the new
// file's own pages, mapped, where the file system can reserve them first, so
// that a picture-sized file goes through no fresh memory and no copy; else in
// `scratch` (at least `size` bytes), which is then written. Where `fill`
// returns false, nothing is replaced, the new file is removed, and the empty
// string comes back: the reason is the caller's to give, and it comes first,
// before a directory that takes no new file. Should the file system refuse
// a reserved page all the same while it is filled, the program ends as
// mapped_file.h says, with `fault_message`.
std::string replace_file(const std::string& path, std::size_t size, std::span<std::uint8_t> scratch,
                         const std::function<bool(std::span<std::uint8_t>)>& fill, const std::string& fault_message,
                         bool* directory_failed = nullptr);

}  // namespace rankpic
