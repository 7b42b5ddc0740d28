#pragma once
// The libmpv functions the players call, resolved from the library once it is
// loaded (mpv_media_library.h). Only the sources of this folder include it:
// the executable does not link libmpv, so nothing may call it directly.

#include <mpv/client.h>
#include <mpv/render_gl.h>

// Every function of libmpv the players use, by its own name.
#define QH_MPV_FUNCTIONS(X)                                                                                            \
    X(mpv_client_api_version)                                                                                          \
    X(mpv_error_string)                                                                                                \
    X(mpv_create)                                                                                                      \
    X(mpv_initialize)                                                                                                  \
    X(mpv_terminate_destroy)                                                                                           \
    X(mpv_set_option_string)                                                                                           \
    X(mpv_request_log_messages)                                                                                        \
    X(mpv_observe_property)                                                                                            \
    X(mpv_set_wakeup_callback)                                                                                         \
    X(mpv_set_property)                                                                                                \
    X(mpv_set_property_async)                                                                                          \
    X(mpv_command)                                                                                                     \
    X(mpv_command_async)                                                                                               \
    X(mpv_wait_event)                                                                                                  \
    X(mpv_render_context_create)                                                                                       \
    X(mpv_render_context_set_update_callback)                                                                          \
    X(mpv_render_context_render)                                                                                       \
    X(mpv_render_context_free)

namespace qh::media::mpv {

// One pointer per function, named as the function is; all set once loaded.
struct MpvApi {
#define QH_MPV_MEMBER(name) decltype(&::name) name = nullptr;
    QH_MPV_FUNCTIONS(QH_MPV_MEMBER)
#undef QH_MPV_MEMBER
};

} // namespace qh::media::mpv
