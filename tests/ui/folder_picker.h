#pragma once
// A folder picker that answers what the test put in `folder` and records
// how often it was asked and under which title; it never picks a file.

#include "ui/platform/file_pickers.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace qh::test {

class FolderPicker final : public ui::FilePickers {
public:
    std::optional<QString> folder;
    QString title;
    int asked = 0;
    QCoro::Task<std::optional<QString>> pickFile(QWidget*, QString, QStringList) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickFolder(QWidget*, QString t) override
    {
        ++asked;
        title = t;
        co_return folder;
    }
};

} // namespace qh::test
