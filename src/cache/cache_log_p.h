/*
 * Declares a Qt logging category, which one source file must define.
 */
#pragma once

#include <QLoggingCategory>

namespace qh::cache {
Q_DECLARE_LOGGING_CATEGORY(lcCacheDatabase)
}
