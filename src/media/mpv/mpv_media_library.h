#pragma once
// The media-playback library. libmpv is not linked: it pulls in some two
// hundred shared libraries whose loading would hold up every start of the
// app, while most runs never play a video. It is loaded when the first player
// is made and then kept for the run.

#include <memory>
#include <string>

namespace qh::media::mpv {

struct MpvApi;

// The file name libmpv is loaded by: the one of the client API this build was
// compiled against.
std::string mpvLibraryFileName();

class MpvMediaLibrary {
public:
    // Loads the library `fileName` and resolves the players' functions. Never
    // throws: what went wrong is kept (error()), logged as severe and written
    // to the standard error stream, as a start-up without it would be.
    static std::unique_ptr<MpvMediaLibrary> load(const std::string& fileName);
    // The run's library, loaded by the first call; a library that is missing
    // stays missing for the run (reported once).
    static const MpvMediaLibrary& shared();

    ~MpvMediaLibrary();
    MpvMediaLibrary(const MpvMediaLibrary&) = delete;
    MpvMediaLibrary& operator=(const MpvMediaLibrary&) = delete;

    bool loaded() const { return m_api != nullptr; }
    // Empty once loaded.
    const std::string& error() const { return m_error; }
    // Throws std::runtime_error with error() when the library is missing.
    const MpvApi& api() const;

private:
    MpvMediaLibrary() = default;

    void* m_handle = nullptr;
    std::unique_ptr<MpvApi> m_api;
    std::string m_error;
};

// The start-up step: the C numeric locale libmpv requires, set before the UI
// reads numbers, so the run's locale is the same whether or not it plays.
// The library itself loads with the first player.
void initMpvMediaLibrary();

} // namespace qh::media::mpv
