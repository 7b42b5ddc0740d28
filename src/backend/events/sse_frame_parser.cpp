/*
 * Cuts a byte stream into lines and lines into frames, one byte at a time. The unfinished line,
 * the unfinished frame and the two flags live in the parser, so a chunk may end anywhere and the
 * next feed() carries on from there.
 */
#include "backend/events/sse_frame_parser.h"

namespace qh::backend::events {

std::vector<SseMessage> SseFrameParser::feed(const QByteArray& chunk)
{
    static const std::string kBom = "\xEF\xBB\xBF";
    std::vector<SseMessage> out;
    for (const char c : chunk) {
        // The "\r" has already ended the line; counting this "\n" too would deliver an extra empty
        // frame.
        if (c == '\n' && m_afterCr) {
            m_afterCr = false;
            continue;
        }
        m_afterCr = false;
        if (c == '\r' || c == '\n') {
            m_started = true;
            m_afterCr = c == '\r';
            line(m_line, out);
            m_line.clear();
            continue;
        }
        m_line.push_back(c);
        if (!m_started) {
            // A byte-order mark before the first line is no part of it.
            if (m_line == kBom) {
                m_line.clear();
                m_started = true;
            } else if (m_line.size() >= kBom.size() || kBom.compare(0, m_line.size(), m_line) != 0) {
                m_started = true;
            }
        }
        if (m_line.size() > m_limit) {
            throw SseFramingError("an event-stream line is longer than the limit");
        }
    }
    return out;
}

void SseFrameParser::line(const std::string& text, std::vector<SseMessage>& out)
{
    if (text.empty()) {
        out.push_back(std::move(m_frame));
        m_frame = SseMessage{};
        return;
    }
    if (text.front() == ':') {
        return;
    }
    const auto colon = text.find(':');
    // Without a colon the whole line is the field name and the value stays empty, so a bare "data"
    // adds just a line feed.
    const std::string field = text.substr(0, colon);
    std::string value;
    if (colon != std::string::npos) {
        value = text.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') {
            value.erase(0, 1);
        }
    }
    if (field == "event") {
        m_frame.event = std::move(value);
    } else if (field == "data") {
        m_frame.data += value;
        m_frame.data += '\n';
        if (m_frame.data.size() > m_limit) {
            throw SseFramingError("an event-stream frame is longer than the limit");
        }
    }
}

} // namespace qh::backend::events
