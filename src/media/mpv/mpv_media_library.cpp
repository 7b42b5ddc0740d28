/*
 * Opens libmpv at run time, fills a table with the functions the players call and checks that the
 * library's API fits the headers used for the build. A failed load still yields an object, one
 * that holds the error text and no table, and api() turns that into an exception when a player
 * asks for the functions.
 */
#include "media/mpv/mpv_media_library.h"

#include "core/logger.h"
#include "media/mpv/mpv_api.h"
#include "media/mpv/shared_library.h"

#include <clocale>
#include <cstdio>
#include <stdexcept>

QH_LOGGER("mpv_media_library");

namespace qh::media::mpv {

namespace {

constexpr const char* kNotStarted = "the media library (libmpv) could not be started";

} // namespace

// The version holds the major number above the low 16 bits, so 0x20001 is 2.1 and gives
// "libmpv-2.dll" on Windows and "libmpv.so.2" elsewhere.
std::string mpvLibraryFileName()
{
    // Since client API 2 the library's major version is the API's.
#ifdef _WIN32
    return "libmpv-" + std::to_string(MPV_CLIENT_API_VERSION >> 16) + ".dll";
#else
    return "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16);
#endif
}

std::unique_ptr<MpvMediaLibrary> MpvMediaLibrary::load(const std::string& fileName)
{
    std::unique_ptr<MpvMediaLibrary> library(new MpvMediaLibrary);
    // Moves the library out to the caller, so load must return straight after calling it. A handle
    // that was already opened goes along and is closed by the destructor.
    const auto fail = [&library](const std::string& why) {
        library->m_error = std::string(kNotStarted) + ": " + why;
        logger.severe(library->m_error);
        std::fprintf(stderr, "Quorvel Hub: %s\n", library->m_error.c_str());
        return std::move(library);
    };
    std::string loaderError;
    library->m_handle = openSharedLibrary(fileName, loaderError);
    if (library->m_handle == nullptr) {
        return fail(loaderError);
    }
    // Kept local until every check has passed, so a non-null m_api means that all functions are
    // resolved and the version fits.
    auto api = std::make_unique<MpvApi>();
    void* symbol = nullptr;
// Expanded once per listed function; the first missing symbol ends the load with its name in the
// message.
#define QH_MPV_RESOLVE(name)                                                                                           \
    symbol = sharedLibrarySymbol(library->m_handle, #name);                                                            \
    if (symbol == nullptr) {                                                                                           \
        return fail(fileName + " has no " #name);                                                                      \
    }                                                                                                                  \
    api->name = reinterpret_cast<decltype(api->name)>(symbol);
    QH_MPV_FUNCTIONS(QH_MPV_RESOLVE)
#undef QH_MPV_RESOLVE
    const unsigned long version = api->mpv_client_api_version();
    // Only the major number has to match: for a build against 2.1, a library with 2.3 is accepted
    // and one with 1.109 is refused.
    if ((version >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
        return fail(fileName + " has client API " + std::to_string(version >> 16) + "."
                    + std::to_string(version & 0xffff) + ", this build needs "
                    + std::to_string(MPV_CLIENT_API_VERSION >> 16) + ".x");
    }
    library->m_api = std::move(api);
    logger.fine("media library ready, client API " + std::to_string(version >> 16) + "."
                + std::to_string(version & 0xffff));
    return library;
}

// The static is initialized once even when several threads call first, and a failed load is kept
// in the same way. load never returns null, so the dereference holds in both cases.
const MpvMediaLibrary& MpvMediaLibrary::shared()
{
    // Loaded on first use and never unloaded: players end on the thread pool,
    // possibly while the process is ending.
    static const MpvMediaLibrary* const library = load(mpvLibraryFileName()).release();
    return *library;
}

MpvMediaLibrary::~MpvMediaLibrary()
{
    // The handle is null when the library could not be opened. Closing it leaves the pointers in
    // the table dangling, so no reference from api() may be used after this object is gone.
    if (m_handle != nullptr) {
        closeSharedLibrary(m_handle);
    }
}

const MpvApi& MpvMediaLibrary::api() const
{
    if (!m_api) {
        throw std::runtime_error(m_error);
    }
    return *m_api;
}

// Call it after the Qt application object is built, or Qt's own locale setup would override it.
// The setting applies to the whole process, but only to number formatting.
void initMpvMediaLibrary()
{
    // libmpv refuses to start under a locale whose decimal point is not ".",
    // and Qt sets the user's locale when the application is built.
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace qh::media::mpv
