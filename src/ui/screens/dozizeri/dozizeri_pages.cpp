#include "ui/screens/dozizeri/dozizeri_pages.h"

#include "core/logger.h"
#include "ui/screens/dozizeri/credits_indicator.h"
#include "ui/screens/dozizeri/jobs_indicator.h"
#include "ui/screens/jobs/processing_jobs_column.h"
#include "ui/screens/settings/dev_tab.h"
#include "ui/screens/settings/settings_tab.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QH_LOGGER("dozizeri_pages");

namespace qh::ui {

namespace {

// A page whose screen is still to come: its title, and the header row the
// scene screens carry.
QWidget* placeholder(const QString& objectName, const QString& title, QWidget* parent, QWidget* headerRight = nullptr)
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
    if (headerRight != nullptr) {
        headerRight->setParent(page);
        header->addWidget(headerRight);
    }
    column->addLayout(header);
    column->addStretch(1);
    return page;
}

} // namespace

QWidget* makeScenesPage(core::ProviderContainer& container, QWidget* parent)
{
    // The scene list's header: connections, jobs and credits, in this order.
    auto* indicators = new QWidget;
    auto* row = new QHBoxLayout(indicators);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new SoftwareConnectionsIndicator(container, indicators));
    row->addWidget(new JobsIndicator(container, indicators));
    row->addWidget(new CreditsIndicator(container, indicators));
    return placeholder(QStringLiteral("ScenesTab"), QStringLiteral("Scenes"), parent, indicators);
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
