#pragma once
// Exports chosen output files of one finished render into a folder the user
// picks (page 400 wide, height from its content).
//
// The page shows the render's export holder: opening it creates the holder,
// which asks for the artifacts at once. "Export" is enabled in fetchDone with
// at least one kind ticked; it asks for a folder and starts the export
// without waiting for it. The page closes itself once the export is done.
// "Cancel" stops a running export first; a click outside only closes the
// page and lets the export run to its end.

#include "core/provider.h"
#include "core/state_holder.h"
#include "media/batch_export_controller.h"
#include "model/render.h"
#include "ui/dialogs/dialog_page.h"

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QStackedWidget;

namespace qh::ui {

class DialogButton;
class DialogRoute;

// The label of an artifact kind in the list ("Beauty Pass 1K"), and whether
// the list offers it at all: playlists, the thumbnail and unknown kinds never.
QString exportArtifactLabel(const model::RenderArtifactType& type);
bool isExportListed(const model::RenderArtifactType& type);

// The file-name prefix of an export: "<scene>_take <n>_render v<version>",
// the scene's name empty when there is no current composable.
std::string exportFilePrefix(const std::optional<std::string>& sceneName, const model::Render& render);

// The kinds ticked in one opening of the dialog, by render uid.
class ExportItemsHolder : public core::StateHolder<std::vector<model::RenderArtifactType>> {
    Q_OBJECT
public:
    ExportItemsHolder() : core::StateHolder<std::vector<model::RenderArtifactType>>({}) {}
    bool contains(const model::RenderArtifactType& type) const;
    void set(const model::RenderArtifactType& type, bool chosen);
};

extern const core::FamilyProvider<ExportItemsHolder, std::string> exportItemsProvider;

class ExportRenderDialogPage : public DialogPage {
    Q_OBJECT
public:
    // `sceneName`: the name of the composable the scene detail shows, if any.
    ExportRenderDialogPage(core::ProviderContainer& container, model::Render render,
                           std::optional<std::string> sceneName, QWidget* parent = nullptr);
    ~ExportRenderDialogPage() override;

    DialogButton* exportButton() const { return m_export; }
    DialogButton* cancelButton() const { return m_cancel; }
    // The rows of the artifact list, in list order.
    std::vector<QCheckBox*> artifactRows() const;
    // The text the panel shows now ("Fetching Artifacts", "Downloading...").
    QString panelText() const;
    // The panel's page of the state's kind on show; each is made once, the
    // first time its kind shows, and then kept.
    QWidget* panel() const;

private:
    void showState(const media::RenderArtifactBatchExportState& state);
    QWidget* makePanel(const media::RenderArtifactBatchExportState& state);
    void showArtifacts(const media::BatchExportFetchDone& done);
    void showPanel(QWidget* page);
    void updateExportButton();
    void updateCancelButton();
    void startExport();
    void cancel();

    core::ProviderContainer* m_container;
    model::Render m_render;
    std::optional<std::string> m_sceneName;
    core::Watch<media::BatchExportController> m_holder;
    core::Watch<ExportItemsHolder> m_items;
    QStackedWidget* m_panels;
    std::vector<std::pair<std::size_t, QWidget*>> m_pages; // by the state's case
    QWidget* m_list = nullptr;
    std::vector<QCheckBox*> m_rows; // the list's rows, one per kind, made once
    DialogButton* m_cancel;
    DialogButton* m_export;
};

struct ExportRenderDialog {
    static DialogRoute* show(QWidget* context, const model::Render& render,
                             const std::optional<std::string>& sceneName);
};

} // namespace qh::ui
