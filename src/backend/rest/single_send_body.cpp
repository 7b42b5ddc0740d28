/*
 * Serves a byte array front to back through QIODevice's read path, with m_pos counting the bytes
 * already handed out.
 */
#include "backend/rest/single_send_body.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qh::backend {

SingleSendBody::SingleSendBody(QByteArray data) : m_data(std::move(data))
{
    open(QIODevice::ReadOnly);
}

qint64 SingleSendBody::bytesAvailable() const
{
    return (m_data.size() - m_pos) + QIODevice::bytesAvailable();
}

bool SingleSendBody::atEnd() const
{
    return m_pos >= m_data.size() && QIODevice::bytesAvailable() == 0;
}

qint64 SingleSendBody::readData(char* out, qint64 max)
{
    const qint64 n = std::min<qint64>(max, m_data.size() - m_pos);
    if (n <= 0) {
        // -1 tells QIODevice that the data has ended; 0 answers a zero-length read while bytes
        // remain.
        return m_pos >= m_data.size() ? -1 : 0;
    }
    std::memcpy(out, m_data.constData() + m_pos, size_t(n));
    m_pos += n;
    return n;
}

} // namespace qh::backend
