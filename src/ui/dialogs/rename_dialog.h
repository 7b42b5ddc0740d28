#pragma once
// Asks for a new name (page 350 wide, height from its content). The field
// starts empty with the current name as its hint; "Rename" is enabled while
// the typed text is not empty. "Rename" and Enter call the action and close at
// once, without waiting for it; Enter submits whatever the field holds, the
// empty text included.

#include "core/provider.h"
#include "core/state_holder.h"
#include "ui/dialogs/dialog_page.h"

#include <functional>

class QLineEdit;

namespace qh::ui {

class DialogButton;
class DialogRoute;

// What the user typed; lives while the dialog is open.
class RenameTextHolder : public core::StateHolder<QString> {
    Q_OBJECT
public:
    RenameTextHolder() : core::StateHolder<QString>(QString()) {}
    void set(const QString& text) { setState(text); }
};

inline const core::Provider<RenameTextHolder> renameTextProvider{
    "_textProvider", core::Lifetime::autoDispose, [](core::Ref&) { return std::make_unique<RenameTextHolder>(); }};

class RenameDialogPage : public DialogPage {
    Q_OBJECT
public:
    using RenameAction = std::function<void(const QString& newName)>;
    RenameDialogPage(core::ProviderContainer& container, const QString& title, const QString& prompt,
                     const QString& currentName, RenameAction onRename, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    DialogButton* renameButton() const { return m_rename; }

private:
    void submit(const QString& text);

    core::Watch<RenameTextHolder> m_text;
    RenameAction m_onRename;
    QLineEdit* m_field;
    DialogButton* m_rename;
};

struct RenameDialog {
    static DialogRoute* show(QWidget* context, const QString& title, const QString& prompt,
                             const QString& currentName, RenameDialogPage::RenameAction onRename);
};

} // namespace qh::ui
