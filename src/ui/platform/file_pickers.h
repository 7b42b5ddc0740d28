#pragma once
// The file picker (one file, an extension filter, a title) and the folder
// picker. Both complete with nothing when the user cancels.

#include "core/provider.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace qh::ui {

class FilePickers {
public:
    virtual ~FilePickers() = default;
    // `extensions` without dots ("blend", "glb"); empty allows every file.
    virtual QCoro::Task<std::optional<QString>> pickFile(QWidget* context, QString title, QStringList extensions) = 0;
    virtual QCoro::Task<std::optional<QString>> pickFolder(QWidget* context, QString title) = 0;
};

// QFileDialog, opened window-modal and awaited through its signals, so no
// nested event loop runs.
class QtFilePickers final : public FilePickers {
public:
    QCoro::Task<std::optional<QString>> pickFile(QWidget* context, QString title, QStringList extensions) override;
    QCoro::Task<std::optional<QString>> pickFolder(QWidget* context, QString title) override;
};

inline const core::Provider<FilePickers> filePickersProvider{
    "filePickersProvider", core::Lifetime::keepAlive, [](core::Ref&) { return std::make_unique<QtFilePickers>(); }};

} // namespace qh::ui
