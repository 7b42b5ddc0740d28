#pragma once
// The pages of the main window that other screens fill, one factory each, so
// that each screen's own widget takes its place with a one-line change here.

#include "core/provider.h"

class QWidget;

namespace qh::ui {

QWidget* makeScenesPage(core::ProviderContainer& container, QWidget* parent);
QWidget* makeAssetsPage(core::ProviderContainer& container, QWidget* parent);
QWidget* makeSettingsPage(core::ProviderContainer& container, QWidget* parent);
QWidget* makeDevPage(core::ProviderContainer& container, QWidget* parent);
// The end drawer's cloud jobs column.
QWidget* makeJobsColumn(core::ProviderContainer& container, QWidget* parent);

} // namespace qh::ui
