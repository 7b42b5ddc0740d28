// Server-sent-events bodies: framed in chunks of any size, each frame's data
// decoded as an event of the stream.

#include "backend/events/sse_event.h"
#include "backend/events/sse_frame_parser.h"
#include "fuzz_input.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte sets the chunk size: frames split anywhere must decode alike.
    const std::size_t chunk = std::size_t{data[0]} + 1;
    const std::string_view body = qh::fuzz::text(data + 1, size - 1);
    qh::backend::events::SseFrameParser parser(64 * 1024);
    qh::fuzz::refusedOrRead([&] {
        for (std::size_t at = 0; at < body.size(); at += chunk) {
            const auto part = body.substr(at, chunk);
            for (const auto& frame : parser.feed(QByteArray(part.data(), qsizetype(part.size())))) {
                if (auto event = qh::fuzz::json(frame.data)) {
                    qh::fuzz::refusedOrRead([&] { (void)qh::backend::events::SSEEvent::fromJson(*event); });
                }
            }
        }
    });
    return 0;
}
