#pragma once
// Opens a file or folder with the operating system's default handler.

#include "core/provider.h"

#include <QString>

namespace qh::ui {

class SystemOpener {
public:
    virtual ~SystemOpener() = default;
    // Opens a local file or folder through its "file:" address. False when
    // the system found no handler.
    virtual bool openLocalPath(const QString& path) = 0;
};

// QDesktopServices.
class DesktopSystemOpener final : public SystemOpener {
public:
    bool openLocalPath(const QString& path) override;
};

inline const core::Provider<SystemOpener> systemOpenerProvider{
    "systemOpenerProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<DesktopSystemOpener>(); }};

} // namespace qh::ui
