#pragma once
// The few operating-system file calls the engine makes, in one place: POSIX
// descriptors on Linux and macOS, Win32 handles on Windows. Everything else in
// the engine sees only these functions and the opaque handle, so the reading
// and writing code is the same on every platform.
//
// Every function reports failure through its return value and leaves the
// message to the caller; lastErrorText() says what the system gave as reason.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qh::hdiff::native {

// A descriptor (POSIX) or a HANDLE (Windows) held as an integer.
using Handle = std::intptr_t;
inline constexpr Handle kInvalid = -1;

enum class OpenResult { Ok, Failed, NotRegular };

// Opens an existing regular file for reading and hints the platform that it
// is read front to back. `size` is its length at open.
OpenResult openRead(const std::filesystem::path& path, Handle& out, std::uint64_t& size);

// Creates a new file for reading and writing; fails (Exists) when the name is taken.
enum class CreateResult { Ok, Exists, Failed };
CreateResult createExclusive(const std::filesystem::path& path, Handle& out);

// An unnamed scratch file that disappears when closed.
Handle createScratch();

bool close(Handle h);

// Positioned transfers: the count moved (possibly short), 0 at the end of the
// file for a read, -1 on failure. Interrupted calls are retried inside.
std::int64_t readAt(Handle h, std::uint64_t offset, void* dst, std::size_t n);
std::int64_t writeAt(Handle h, std::uint64_t offset, const void* data, std::size_t n);

bool truncate(Handle h, std::uint64_t size);

// Asks the system to start writing n bytes from offset to the disk without
// waiting for them. A hint: nothing happens where there is no such call.
void startWriteback(Handle h, std::uint64_t offset, std::uint64_t n);

// Copies up to n bytes between two files inside the kernel: the count, 0 at
// the source's end, -1 where the platform or the two files do not allow it.
std::int64_t copyRange(Handle from, std::uint64_t fromOffset, Handle to, std::uint64_t toOffset, std::uint64_t n);

// A pipe inside the kernel that file bytes are moved through (splice) on
// their way from one file to another, so they are never copied into the
// process. Linux only; elsewhere openKernelPipe fails.
struct KernelPipe {
    Handle readEnd = kInvalid;
    Handle writeEnd = kInvalid;
    std::size_t capacity = 0;
};
bool openKernelPipe(KernelPipe& pipe);
void closeKernelPipe(KernelPipe& pipe);

// Moves up to n bytes (at most the pipe's capacity) from one file to another
// through an empty pipe and leaves it empty: the count moved, 0 at the
// source's end, -1 when the two files do not allow it (nothing was moved),
// -2 when bytes taken from the source could not all be written.
std::int64_t spliceRange(KernelPipe& pipe, Handle from, std::uint64_t fromOffset, Handle to, std::uint64_t toOffset,
                         std::size_t n);

// Moves `from` over `to`, replacing it.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
bool removeFile(const std::filesystem::path& path);

// Free bytes for the current user on the volume that holds `folder`, or
// UINT64_MAX when unknown.
std::uint64_t freeSpace(const std::filesystem::path& folder);

// True when both paths name the same existing file.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

std::string lastErrorText();

} // namespace qh::hdiff::native
