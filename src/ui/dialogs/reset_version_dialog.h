#pragma once
// Makes an earlier version of a scene its current version on the service
// (page 380 wide, height from its content). Before it asks the service it
// moves the scene's local folder, when there is one, into the scene-backups
// folder, so the next download starts from a clean folder while the old files
// stay on disk.
//
// A press of "Set Version" waits for a folder look-up that is still running,
// and a backups folder that could not be made stops the reset without a word
// (only a warning is logged).
//
// The reset itself, the version list and the folder look-ups are
// sync::VersionReset's. Everything the page watches lives only while it is
// open, and its selection and busy flag are its own, so every opening starts
// with no selection and fresh lists. A click outside while a reset runs
// closes the page; the reset goes on, and nothing is shown at its end.

#include "core/clock.h"
#include "core/provider.h"
#include "model/composable_peek.h"
#include "ui/dialogs/dialog_page.h"

#include <QCoroTask>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qh::sync {
class ComposableStateController;
class ComposableVersions;
class FolderLookup;
} // namespace qh::sync

namespace qh::ui {

class DialogButton;
class DialogRoute;
class OncePerTurn;

class ResetVersionDialogPage final : public DialogPage {
    Q_OBJECT
public:
    ResetVersionDialogPage(core::ProviderContainer& container, std::int64_t composableId, std::string composableUid,
                           core::Instant updatedAt, QWidget* parent = nullptr);
    ~ResetVersionDialogPage() override;

    enum class Shown { loading, error, list };
    Shown shown() const { return m_shown; }
    // The row of a version id, while the list shows.
    QWidget* row(std::int64_t versionId) const;
    DialogButton* setVersionButton() const { return m_setVersion; }
    bool setVersionEnabled() const;
    // The backup notice, while it shows.
    QLabel* backupNotice() const;
    // The error text, while it shows.
    QLabel* errorText() const;

    // A row's press: the current and failed versions take none; the selected
    // one is deselected, any other selected.
    void pressRow(std::int64_t versionId);

private:
    struct Row {
        model::ComposableVersionPeekV2 version;
        QWidget* widget = nullptr;
        QWidget* current = nullptr; // "Current Version"
        QWidget* check = nullptr;
        bool failed = false;
    };
    // What the page shows, from the states it watches.
    struct View {
        Shown shown = Shown::loading;
        std::string error;
        const std::vector<model::ComposableVersionPeekV2>* versions = nullptr;
        std::optional<std::int64_t> currentId;
        std::optional<std::string> noticePath; // set while the notice shows
    };
    View viewOfStates() const;
    void apply(const View& view);
    void makeRows(const std::vector<model::ComposableVersionPeekV2>& versions);
    void applyMarks();
    void applyButton();
    void setVersion();
    static QCoro::Task<void> reset(core::ProviderContainer& container, ResetVersionDialogPage* page,
                                   std::int64_t composableId, std::string composableUid, std::int64_t versionId);

    core::ProviderContainer& m_container;
    std::int64_t m_composableId;
    std::string m_composableUid;
    core::Instant m_updatedAt;
    core::Watch<sync::ComposableStateController> m_composable;
    core::Watch<sync::ComposableVersions> m_versions;
    core::Watch<sync::FolderLookup> m_folder;
    core::Watch<sync::FolderLookup> m_backups;
    // Lives as long as the page: every opening starts with none and no reset.
    std::optional<model::ComposableVersionPeekV2> m_selected;
    bool m_resetting = false;
    std::optional<std::int64_t> m_currentId;

    OncePerTurn* m_applyLater = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loadingPage = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_listPage = nullptr;
    QScrollArea* m_list = nullptr;
    QWidget* m_rowsBox = nullptr;
    QVBoxLayout* m_rowsColumn = nullptr;
    QWidget* m_noticePanel = nullptr;
    QLabel* m_notice = nullptr;
    DialogButton* m_setVersion = nullptr;
    std::vector<Row> m_rows;
    std::vector<model::ComposableVersionPeekV2> m_rowVersions;
    Shown m_shown = Shown::loading;
};

struct ResetVersionDialog {
    // Opens the dialog over the context's window (std::logic_error without a
    // dialog host).
    static DialogRoute* show(QWidget* context, std::int64_t composableId, std::string composableUid,
                             core::Instant updatedAt);
};

} // namespace qh::ui
