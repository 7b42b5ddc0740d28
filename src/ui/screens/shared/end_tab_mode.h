#pragma once
// Which column the main window's end drawer shows, and the handle through
// which the header indicators of any page open it.

#include "core/provider.h"
#include "core/state_holder.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace qh::ui {

// The end drawer's content.
class EndTabMode {
public:
    enum class Kind { jobs, softwareConnections };
    static EndTabMode jobs() { return EndTabMode(Kind::jobs); }
    static EndTabMode softwareConnections() { return EndTabMode(Kind::softwareConnections); }
    Kind kind() const { return m_kind; }
    // "EndTabMode.jobs()" / "EndTabMode.softwareConnections()"
    std::string toString() const;
    bool operator==(const EndTabMode&) const = default;

private:
    explicit EndTabMode(Kind kind) : m_kind(kind) {}
    Kind m_kind;
};

class EndTabModeHolder : public core::StateHolder<std::optional<EndTabMode>> {
    Q_OBJECT
public:
    EndTabModeHolder() : StateHolder(std::nullopt) {}
    void set(std::optional<EndTabMode> mode) { setState(mode); }
};

// The handle of the main window frame that is shown now (empty while none
// is), with the way it opens its end drawer.
class MainScaffoldKey {
public:
    QWidget* frame() const { return m_frame.data(); }
    void attach(QWidget* frame, std::function<void()> openEndDrawer)
    {
        m_frame = frame;
        m_openEndDrawer = std::move(openEndDrawer);
    }
    void detach(const QWidget* frame)
    {
        if (m_frame == frame) {
            m_frame = nullptr;
            m_openEndDrawer = nullptr;
        }
    }
    // Opens the end drawer of the frame, when one is shown.
    void openEndDrawer() const
    {
        if (m_frame != nullptr && m_frame->isVisible() && m_openEndDrawer) {
            m_openEndDrawer();
        }
    }

private:
    QPointer<QWidget> m_frame;
    std::function<void()> m_openEndDrawer;
};

extern const core::Provider<EndTabModeHolder> endTabModeProvider;
extern const core::Provider<MainScaffoldKey> mainScaffoldKeyProvider;

// Records the mode and opens the drawer of the frame that is shown, if any.
void openEndTab(core::ProviderContainer& container, EndTabMode mode);

} // namespace qh::ui
