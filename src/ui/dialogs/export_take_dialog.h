#pragma once
// Copies a take's capture files from the dependency store into a folder the
// user picks, named after the scene and the take, then opens that folder
// (page 400 wide, 150 + 45 per offered row high).
//
// Every name goes through the file-name sanitiser and stays inside the
// chosen folder; a same-named file there is replaced. The copies run off the
// UI thread and are awaited: only then does the folder open and the toast
// count the files written. Copies that failed (the take was never
// downloaded, a disk error) are named in an error toast. A placeholder or
// unknown take offers no rows, and a chosen file without a path is skipped.

#include "core/provider.h"
#include "core/state_holder.h"
#include "model/take.h"
#include "ui/dialogs/dialog_page.h"

#include <QPointer>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;

namespace qh::ui {

class DialogButton;
class DialogRoute;

enum class ExportCaptureDataOptions { backplate, backplateAudio, depth, humanDepth, humanMatte, frameData };

QString captureOptionLabel(ExportCaptureDataOptions option); // "Backplate", "Human Depth" ...
std::string captureOptionSuffix(ExportCaptureDataOptions option); // "-backplate" ...

// The rows offered for a take, in display order.
std::vector<ExportCaptureDataOptions> offeredCaptureOptions(const model::Take& take);

// "<scene>_<take name with blanks as ->", the scene's name empty without one.
std::string exportTakePrefix(const std::optional<std::string>& sceneName, const model::Take& take);

// One file an export writes.
struct CaptureCopy {
    ExportCaptureDataOptions option;
    std::filesystem::path source;
    std::string name; // one sanitised path component
};

// The copies of the chosen options that are offered and have a path in the
// store, in display order.
std::vector<CaptureCopy> captureCopies(const model::Take& take, const std::filesystem::path& store,
                                       const std::set<ExportCaptureDataOptions>& chosen, const std::string& prefix);

struct CaptureExportResult {
    int written = 0;
    std::vector<std::string> failed; // the names not written
};

// Blocking: copies each file into `folder`, replacing a file of that name.
CaptureExportResult copyCaptureFiles(const std::vector<CaptureCopy>& copies, const std::filesystem::path& folder);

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
