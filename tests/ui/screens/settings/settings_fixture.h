#pragma once
// The Settings and Dev tabs in a window of their own (the frame places them
// in the main window), with the clock, clipboard and opener of the UI tests,
// and a package information port the test sets.

#include "screenshot.h"
#include "ui/screens/settings/storage_row_port.h"
#include "ui_fixture.h"

#include <QAbstractButton>
#include <QLabel>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qh::test {

class SettablePackageInfo final : public ui::PackageInfoPort {
public:
    void set(ui::PackageInfoLookup lookup) { setState(std::move(lookup)); }
};

inline ui::PackageInfoLookup packageLoaded(std::string version, std::string build)
{
    ui::PackageInfoLookup l;
    l.kind = ui::PackageInfoLookup::Kind::loaded;
    l.info = {"Quorvel Hub", std::move(version), std::move(build)};
    return l;
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    ~ScopedEnv()
    {
        for (const auto& [name, old] : m_old) {
            if (old) {
                qputenv(name.c_str(), *old);
            } else {
                qunsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const QByteArray& value)
    {
        remember(name);
        qputenv(name.c_str(), value);
    }
    void unset(const std::string& name)
    {
        remember(name);
        qunsetenv(name.c_str());
    }

private:
    void remember(const std::string& name)
    {
        for (const auto& entry : m_old) {
            if (entry.first == name) {
                return;
            }
        }
        m_old.emplace_back(
            name, qEnvironmentVariableIsSet(name.c_str()) ? std::optional(qgetenv(name.c_str())) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<QByteArray>>> m_old;
};

// A screenshot once the pending layout requests have run, as the next
// frame on screen would show it.
inline QString shot(QWidget& widget, const QString& name)
{
    QTest::qWait(30);
    return saveScreenshot(widget, name);
}

// The widget of `T` whose accessible name (or text) is `name`, visible or not.
template <typename T>
T* findNamed(QWidget* root, const QString& name)
{
    for (T* w : root->findChildren<T*>()) {
        if (w->accessibleName() == name) {
            return w;
        }
    }
    return nullptr;
}

// Whether a label with exactly that text shows in the window.
inline bool showsText(QWidget* root, const QString& text)
{
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->isVisible() && l->text() == text) {
            return true;
        }
    }
    return false;
}

} // namespace qh::test
