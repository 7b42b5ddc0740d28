/*
 * Creates the concrete widget for each place in the main window and returns it as a plain QWidget,
 * so callers need not know the screen classes. The parent passed in owns the result.
 */
#include "ui/screens/dozizeri/dozizeri_pages.h"

#include "ui/screens/assets/assets_tab.h"
#include "ui/screens/jobs/processing_jobs_column.h"
#include "ui/screens/scenes/scenes_tab.h"
#include "ui/screens/settings/dev_tab.h"
#include "ui/screens/settings/settings_tab.h"

namespace qh::ui {

QWidget* makeScenesPage(core::ProviderContainer& container, QWidget* parent)
{
    return new ScenesTab(container, parent);
}

QWidget* makeAssetsPage(core::ProviderContainer& container, QWidget* parent)
{
    return new assets::AssetsTab(container, parent);
}

QWidget* makeSettingsPage(core::ProviderContainer& container, QWidget* parent)
{
    return new SettingsTab(container, parent);
}

QWidget* makeDevPage(core::ProviderContainer& container, QWidget* parent)
{
    return new DevTab(container, parent);
}

// EndDrawer casts this result back to ProcessingJobsColumn to connect its close request; a widget
// of another type would show without that connection.
QWidget* makeJobsColumn(core::ProviderContainer& container, QWidget* parent)
{
    return new ProcessingJobsColumn(container, parent);
}

} // namespace qh::ui
