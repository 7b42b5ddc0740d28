// Messages of the Blender add-ons over the bridge: every inbound family
// decoded from one JSON text, and what decodes must encode and decode again
// to the same message.

#include "bridge/protocol/bridge_messages.h"
#include "fuzz_input.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto json = qh::fuzz::json(qh::fuzz::text(data, size));
    if (!json) {
        return 0;
    }
    using qh::bridge::protocol::InboundHandler;
    qh::fuzz::refusedOrRead([&] {
        const InboundHandler message = InboundHandler::fromJson(*json);
        (void)message.toString();
        if (!(InboundHandler::fromJson(message.toJson()) == message)) {
            std::abort(); // a decoded message that does not survive its own encoding
        }
    });
    return 0;
}
