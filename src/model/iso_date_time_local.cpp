// The local reading of a date-time goes through Qt's view of the system
// zone; this part is not in the build without Qt.
#include "model/iso_date_time.h"

#include <QDateTime>
#include <QTimeZone>

namespace qh::model {

using namespace std::chrono;

core::Instant IsoDateTime::toInstant() const
{
    if (utc) {
        return time;
    }
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch());
    const auto rest = time.time_since_epoch() - duration_cast<microseconds>(ms);
    const QDateTime wall = QDateTime::fromMSecsSinceEpoch(ms.count(), QTimeZone::utc());
    const QDateTime local(wall.date(), wall.time(), Qt::LocalTime);
    return core::Instant(milliseconds(local.toMSecsSinceEpoch())) + rest;
}

} // namespace qh::model
