#pragma once
// The framing of a server-sent-events body: bytes in, frames out.
//
// Lines end in "\n", "\r\n" or "\r" (also when a chunk ends between the two
// characters of "\r\n"). An empty line ends a frame and delivers it even
// when no field came before it (a heartbeat: empty name, empty data). An
// "event" line sets the name; each "data" line appends its value and a line
// feed; comments (":"), "id" and "retry" lines and unknown fields add
// nothing. A single space after the colon is not part of the value. After
// each frame the name and data start empty again.

#include <QByteArray>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace qh::backend::events {

struct SseMessage {
    std::string event; // empty for a frame without an "event" line
    std::string data;  // every data value followed by "\n"

    bool operator==(const SseMessage&) const = default;
};

// A body that breaks the framing (a line or frame beyond the size limit).
struct SseFramingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SseFrameParser {
public:
    // A line or a frame's data longer than this is refused: a peer that never
    // ends a line must not eat the memory.
    static constexpr std::size_t kDefaultLimit = 8 * 1024 * 1024;

    explicit SseFrameParser(std::size_t limit = kDefaultLimit) : m_limit(limit) {}

    // The frames completed by `chunk`; throws SseFramingError past the limit.
    std::vector<SseMessage> feed(const QByteArray& chunk);

private:
    void line(const std::string& text, std::vector<SseMessage>& out);

    std::size_t m_limit;
    std::string m_line;
    SseMessage m_frame;
    bool m_afterCr = false;
    bool m_started = false;
};

} // namespace qh::backend::events
