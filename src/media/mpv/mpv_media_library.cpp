#include "media/mpv/mpv_media_library.h"

#include "core/logger.h"

#include <mpv/client.h>

#include <clocale>
#include <stdexcept>
#include <string>

QH_LOGGER("mpv_media_library");

namespace qh::media::mpv {

void initMpvMediaLibrary()
{
    // libmpv refuses to start under a locale whose decimal point is not ".",
    // and Qt sets the user's locale when the application is built.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* probe = mpv_create();
    if (probe == nullptr) {
        throw std::runtime_error("the media library (libmpv) could not be started");
    }
    mpv_terminate_destroy(probe);
    const unsigned long version = mpv_client_api_version();
    logger.fine("media library ready, client API " + std::to_string(version >> 16) + "."
                + std::to_string(version & 0xffff));
}

} // namespace qh::media::mpv
