#pragma once
// Asks for a folder and exports a take's capture files into it (the copies
// are media::exportCaptureFiles'), then opens that folder (page 400 wide,
// 150 + 45 per offered row high).
//
// Only once the copies have ended does the folder open and the toast count
// the files written; copies that failed are named in an error toast. A
// placeholder or unknown take offers no rows.

#include "core/provider.h"
#include "core/state_holder.h"
#include "media/take_capture_export.h"
#include "model/take.h"
#include "ui/dialogs/dialog_page.h"

#include <QPointer>

#include <optional>
#include <set>
#include <string>
#include <vector>

class QCheckBox;

namespace qh::ui {

class DialogButton;
class DialogRoute;

using media::ExportCaptureDataOptions;

QString captureOptionLabel(ExportCaptureDataOptions option); // "Backplate", "Human Depth" ...

// The options ticked in one opening of the dialog, by take uid.
class ExportTakeItemsHolder final : public core::StateHolder<std::set<ExportCaptureDataOptions>> {
    Q_OBJECT
public:
    ExportTakeItemsHolder() : StateHolder({}) {}
    void set(ExportCaptureDataOptions option, bool chosen);
};

extern const core::FamilyProvider<ExportTakeItemsHolder, std::string> exportTakeItemsProvider;

class ExportCaptureDataPage : public DialogPage {
    Q_OBJECT
public:
    // `sceneName`: the name of the composable the scene detail shows, if any.
    ExportCaptureDataPage(core::ProviderContainer& container, QString title, model::Take take,
                          std::optional<std::string> sceneName, QWidget* parent = nullptr);

    std::vector<QCheckBox*> rows() const { return m_rows; }
    DialogButton* confirmButton() const { return m_confirm; }
    DialogButton* cancelButton() const { return m_cancel; }

private:
    void confirm();

    core::ProviderContainer* m_container;
    model::Take m_take;
    std::optional<std::string> m_sceneName;
    core::Watch<ExportTakeItemsHolder> m_items;
    std::vector<ExportCaptureDataOptions> m_offered;
    std::vector<QCheckBox*> m_rows;
    DialogButton* m_cancel;
    DialogButton* m_confirm;
    bool m_running = false;
};

struct ExportTakeDialog {
    static DialogRoute* show(QWidget* context, const QString& title, const model::Take& take,
                             const std::optional<std::string>& sceneName);
};

} // namespace qh::ui
