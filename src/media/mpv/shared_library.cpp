/*
 * Loads a library, finds its symbols and unloads it, with one body per function for Windows and
 * one for POSIX, chosen at compile time.
 */
#include "media/mpv/shared_library.h"

#ifdef _WIN32
#include <windows.h>

#include <QString>
#else
#include <dlfcn.h>
#endif

namespace qh::media::mpv {

#ifdef _WIN32

void* openSharedLibrary(const std::string& fileName, std::string& error)
{
    const std::wstring wide = QString::fromStdString(fileName).toStdWString();
    HMODULE module = ::LoadLibraryW(wide.c_str());
    if (module == nullptr) {
        // Read at once, since later system calls may overwrite the code.
        const DWORD code = ::GetLastError();
        wchar_t* text = nullptr;
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr,
                         code,
                         0,
                         reinterpret_cast<wchar_t*>(&text),
                         0,
                         nullptr);
        // System messages end in a line break, hence the trim. If Windows has no text for the
        // code, the number is given, such as "error 126".
        error = text != nullptr ? QString::fromWCharArray(text).trimmed().toStdString()
                                : "error " + std::to_string(code);
        ::LocalFree(text);
    }
    return module;
}

void* sharedLibrarySymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeSharedLibrary(void* library)
{
    ::FreeLibrary(static_cast<HMODULE>(library));
}

#else

void* openSharedLibrary(const std::string& fileName, std::string& error)
{
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // library's symbols out of others' lookups.
    void* handle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message when read, so it is called once.
        const char* text = ::dlerror();
        error = text != nullptr ? std::string(text) : std::string("unknown error");
    }
    return handle;
}

void* sharedLibrarySymbol(void* library, const char* name)
{
    return ::dlsym(library, name);
}

void closeSharedLibrary(void* library)
{
    ::dlclose(library);
}

#endif

} // namespace qh::media::mpv
