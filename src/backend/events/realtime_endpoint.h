#pragma once
// Where the realtime service lives: QUORVEL_REALTIME_URL when set, else the
// service's base URL (the local stand-in serves both).

#include <QString>

namespace qh::backend::events {

QString realtimeServiceUrl();

} // namespace qh::backend::events
