#pragma once
// The media-playback library's start: libmpv must be loadable and must
// accept a player under the C numeric locale it requires.

namespace qh::media::mpv {

// Throws std::runtime_error when libmpv cannot create a player.
void initMpvMediaLibrary();

} // namespace qh::media::mpv
