#include "ui/screens/dozizeri/dozizeri_pages.h"

#include "core/logger.h"
#include "ui/screens/jobs/processing_jobs_column.h"
#include "ui/screens/scenes/scenes_tab.h"
#include "ui/screens/settings/dev_tab.h"
#include "ui/screens/settings/settings_tab.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QH_LOGGER("dozizeri_pages");

namespace qh::ui {

namespace {

// A page whose screen is still to come: its title.
QWidget* placeholder(const QString& objectName, const QString& title, QWidget* parent)
{
    logger.finer("Building placeholder " + objectName.toStdString());
    auto* page = new QWidget(parent);
    page->setObjectName(objectName);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 24);
    auto* header = new QHBoxLayout;
    auto* label = new QLabel(title, page);
    label->setFont(theme::font(theme::TextStyle::titleLarge));
    label->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    header->addWidget(label);
    header->addStretch(1);
    column->addLayout(header);
    column->addStretch(1);
    return page;
}

} // namespace

QWidget* makeScenesPage(core::ProviderContainer& container, QWidget* parent)
{
    return new ScenesTab(container, parent);
}

QWidget* makeAssetsPage(core::ProviderContainer&, QWidget* parent)
{
    return placeholder(QStringLiteral("AssetsTab"), QStringLiteral("My Uploads"), parent);
}

QWidget* makeSettingsPage(core::ProviderContainer& container, QWidget* parent)
{
    return new SettingsTab(container, parent);
}

QWidget* makeDevPage(core::ProviderContainer& container, QWidget* parent)
{
    return new DevTab(container, parent);
}

QWidget* makeJobsColumn(core::ProviderContainer& container, QWidget* parent)
{
    return new ProcessingJobsColumn(container, parent);
}

} // namespace qh::ui
