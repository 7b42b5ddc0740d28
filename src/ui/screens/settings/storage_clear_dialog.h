#pragma once
// The two cache dialogs of the Settings tab ("Delete Network Cache" and
// "Delete Dependency Cache"): the same form over different storage rows.
// Busy (a spinner and the busy text, no buttons) while the row's size is not
// known or a clear runs; otherwise the text with "Cancel" and "Delete".
// "Delete" clears and then closes the dialog; a clear that fails closes it as
// well and shows its error in a toast.

#include "core/provider.h"
#include "ui/dialogs/dialog_page.h"
#include "ui/screens/settings/storage_row_port.h"

class QLabel;
class QWidget;

namespace qh::ui {

class DialogRoute;

enum class StorageKind { network, dependencies };

class StorageClearPage : public DialogPage {
    Q_OBJECT
public:
    StorageClearPage(core::ProviderContainer& container, StorageKind kind, QWidget* parent = nullptr);

    bool busy() const;

private:
    // Busy shows the spinner; otherwise the text and the buttons.
    void apply(bool isBusy);
    void startClear();

    StorageKind m_kind;
    core::Watch<StorageRowPort> m_row;
    bool m_clearing = false;
    QWidget* m_busyView;
    QLabel* m_text;
    QWidget* m_buttons;
};

// The error toast's title of a clear that failed.
inline constexpr const char* kStorageClearErrorTitle = "Clear Cache Error";

DialogRoute* showStorageClearDialog(QWidget* context, core::ProviderContainer& container, StorageKind kind);

} // namespace qh::ui
