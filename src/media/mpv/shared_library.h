#pragma once
// Loading a shared library at run time: dlopen and dlsym on POSIX,
// LoadLibraryW and GetProcAddress on Windows.

#include <string>

namespace qh::media::mpv {

// Null when the library cannot be loaded; `error` then says why. `fileName`
// is UTF-8.
void* openSharedLibrary(const std::string& fileName, std::string& error);
// Null when the library has no such symbol.
void* sharedLibrarySymbol(void* library, const char* name);
void closeSharedLibrary(void* library);

} // namespace qh::media::mpv
