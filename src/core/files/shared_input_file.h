#pragma once
// Reading a file that another program owns, without standing in its way.
//
// On Windows a handle decides what other handles may do with its file while
// it is open. std::ifstream, fopen and QFile share reads and writes but not
// deletes, so while the app reads a file another program can neither delete
// it nor rename a new copy over it: Blender saves by writing "scene.blend@"
// and renaming it over "scene.blend", and that rename is refused while a save
// of the app packs the folder. SharedInputFile opens with read, write and
// delete sharing, so the other program goes on as if the app were not there;
// a file replaced meanwhile reads on as the copy the app opened. POSIX never
// locks a file against a rename: there it is a plain read-only descriptor.
//
// Use it wherever the app only reads a file that is not its own (the scene
// folder's files, files the user picked, store files other readers share).
// Part without Qt: built into the Windows programs too.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <streambuf>
#include <system_error>
#include <vector>

namespace qh::core {

// The buffer of a SharedInputFile; reads of a buffer's size or more go
// straight to the caller's memory.
class SharedFileBuffer : public std::streambuf {
public:
    SharedFileBuffer() = default;
    ~SharedFileBuffer() override;
    SharedFileBuffer(const SharedFileBuffer&) = delete;
    SharedFileBuffer& operator=(const SharedFileBuffer&) = delete;

    // Opens the file for reading, with every sharing the system has. Answers
    // the system's error, empty on success (a folder is refused).
    std::error_code open(const std::filesystem::path& file);
    void close() noexcept;
    bool isOpen() const { return m_handle != kClosed; }
    // The error of the open or of the read that failed; empty otherwise.
    const std::error_code& error() const { return m_error; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type* s, std::streamsize n) override;

private:
    static constexpr std::intptr_t kClosed = -1;

    // Reads up to n bytes at the file's position: the count, 0 at the end,
    // -1 on an error (kept in m_error).
    std::streamsize readSome(char* dst, std::size_t n);

    std::intptr_t m_handle = kClosed;
    std::vector<char> m_buffer;
    std::error_code m_error;
};

// An input stream over SharedFileBuffer: opened by its constructor, failed
// (and error() set) when the file cannot be opened or a read fails.
class SharedInputFile : public std::istream {
public:
    explicit SharedInputFile(const std::filesystem::path& file);
    SharedInputFile(const SharedInputFile&) = delete;
    SharedInputFile& operator=(const SharedInputFile&) = delete;

    bool isOpen() const { return m_buffer.isOpen(); }
    const std::error_code& error() const { return m_buffer.error(); }

private:
    SharedFileBuffer m_buffer;
};

} // namespace qh::core
