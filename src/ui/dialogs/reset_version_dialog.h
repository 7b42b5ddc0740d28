#pragma once
// Makes an earlier version of a scene its current version on the service
// (page 380 wide, height from its content). Before it asks the service it
// moves the scene's local folder, when there is one, into the scene-backups
// folder, so the next download starts from a clean folder while the old files
// stay on disk.
//
// The folder look-up and the backups folder are asynchronous. A press of "Set
// Version" waits for whichever of them is still running: counting a running
// look-up as "no folder" would skip the very backup the dialog exists to make.
// A look-up that failed still counts as no folder, and a backups folder that
// could not be made stops the reset without a word (only a warning is
// logged).
//
// Everything the page watches lives only while it is open, so every opening
// starts with no selection and fresh lists. A click outside while a reset runs
// closes the page; the reset goes on, and nothing is shown at its end.

#include "core/clock.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "model/composable_peek.h"
#include "ui/dialogs/dialog_page.h"

#include <QCoroTask>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace qh::sync {
class ComposableStateController;
}

namespace qh::ui {

class DialogButton;
class DialogRoute;

// True while a reset runs.
class ResettingVersion final : public core::StateHolder<bool> {
    Q_OBJECT
public:
    ResettingVersion() : StateHolder(false) {}
    void set(bool resetting) { setState(resetting); }
};

class SelectedVersion final : public core::StateHolder<std::optional<model::ComposableVersionPeekV2>> {
    Q_OBJECT
public:
    SelectedVersion() : StateHolder(std::nullopt) {}
    void set(std::optional<model::ComposableVersionPeekV2> version) { setState(std::move(version)); }
};

extern const core::Provider<ResettingVersion> resettingVersionProvider;
extern const core::Provider<SelectedVersion> selectedVersionProvider;

// The version summaries of one composable, in the service's order.
struct VersionList {
    bool loading = true;
    std::optional<std::string> error;
    std::vector<model::ComposableVersionPeekV2> versions;
    bool operator==(const VersionList&) const = default;
};

class ComposableVersions final : public core::StateHolder<VersionList> {
    Q_OBJECT
public:
    ComposableVersions(core::ProviderContainer& container, std::int64_t composableId);

private:
    QCoro::Task<void> fetch(core::ProviderContainer& container, std::int64_t composableId);
};

extern const core::FamilyProvider<ComposableVersions, std::int64_t> composableVersionsProvider;

// Tells the waiters of a folder look-up that it has ended, also when the
// holder that started it is gone by then.
class FolderLookupEnd final : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::optional<std::filesystem::path> folder;
    void finish(std::optional<std::filesystem::path> found);

Q_SIGNALS:
    void ended();
};

struct FolderAnswer {
    bool loading = true;
    bool failed = false;
    std::optional<std::filesystem::path> folder;
    bool operator==(const FolderAnswer&) const = default;
};

// One asynchronous folder look-up: running, then a folder (or none), or
// failed.
class FolderLookup final : public core::StateHolder<FolderAnswer> {
    Q_OBJECT
public:
    using LookUp = std::function<QCoro::Task<std::optional<std::filesystem::path>>()>;
    // Starts the look-up at once. `lookUp` must not be a capturing coroutine
    // lambda: it is called once and its task awaited.
    explicit FolderLookup(LookUp lookUp, std::string what);

    // Ends with the folder once the look-up has ended; none when there is no
    // folder or the look-up failed. The holder may be gone by then.
    QCoro::Task<std::optional<std::filesystem::path>> settled() const;

private:
    QCoro::Task<void> run(LookUp lookUp, std::string what);

    std::shared_ptr<FolderLookupEnd> m_end;
};

// The local scene folder of a composable (by its uid), or none.
extern const core::FamilyProvider<FolderLookup, std::string> blendFolderProvider;
// The "Scene Backups" folder, created with its parents when missing.
extern const core::Provider<FolderLookup> backupScenesFolderProvider;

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
    QLabel* backupNotice() const { return m_notice; }
    QLabel* errorText() const { return m_error; }

    // A row's press: the current and failed versions take none; the selected
    // one is deselected, any other selected.
    void pressRow(std::int64_t versionId);

private:
    void scheduleRebuild();
    void rebuild();
    void refreshMarks();
    void refreshButton();
    void setVersion();
    static QCoro::Task<void> reset(core::ProviderContainer& container, QPointer<ResetVersionDialogPage> page,
                                   std::int64_t composableId, std::string composableUid, std::int64_t versionId);

    core::ProviderContainer& m_container;
    std::int64_t m_composableId;
    std::string m_composableUid;
    core::Instant m_updatedAt;
    core::Watch<sync::ComposableStateController> m_composable;
    core::Watch<ComposableVersions> m_versions;
    core::Watch<FolderLookup> m_folder;
    core::Watch<FolderLookup> m_backups;
    core::Watch<ResettingVersion> m_resetting;
    core::Watch<SelectedVersion> m_selected;
    QVBoxLayout* m_contentColumn = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_error = nullptr;
    DialogButton* m_setVersion = nullptr;
    struct Row {
        model::ComposableVersionPeekV2 version;
        QWidget* widget = nullptr;
        QWidget* check = nullptr;
        bool current = false;
        bool failed = false;
    };
    std::vector<Row> m_rows;
    struct ContentKey {
        Shown shown = Shown::loading;
        std::string error;
        std::vector<model::ComposableVersionPeekV2> versions;
        std::optional<std::int64_t> currentId;
        std::optional<std::string> noticePath; // set while the notice shows
        bool operator==(const ContentKey&) const = default;
    };
    std::optional<ContentKey> m_key;
    Shown m_shown = Shown::loading;
    bool m_rebuildPending = false;
};

struct ResetVersionDialog {
    // Opens the dialog over the context's window (std::logic_error without a
    // dialog host).
    static DialogRoute* show(QWidget* context, std::int64_t composableId, std::string composableUid,
                             core::Instant updatedAt);
};

} // namespace qh::ui
