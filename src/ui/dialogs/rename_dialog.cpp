/*
 * Collects a new name in a line edit and hands it to the caller's action before the route closes.
 * Typed text goes from the field into a watched holder, whose subscription gives the Rename button
 * its action or takes it away. The button and Enter both end in submit(), with the text taken from
 * the field and not from the holder.
 */
#include "ui/dialogs/rename_dialog.h"

#include "ui/dialogs/dialog_host.h"
#include "ui/theme.h"
#include "ui/widgets/dialog_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <stdexcept>

namespace qh::ui {

RenameDialogPage::RenameDialogPage(core::ProviderContainer& container, const QString& title, const QString& prompt,
                                   const QString& currentName, RenameAction onRename, QWidget* parent)
    : DialogPage(parent), m_text(container.watch(renameTextProvider)), m_onRename(std::move(onRename)),
      m_field(new QLineEdit(this)), m_rename(nullptr)
{
    setObjectName(QStringLiteral("RenameDialogPage"));
    setFixedWidth(350);
    addTitle(title);
    auto* promptLabel = new QLabel(prompt, this);
    promptLabel->setWordWrap(true);
    promptLabel->setFont(theme::font(theme::TextStyle::bodyMedium));
    theme::setLook(promptLabel, theme::look::kBodyLabel);
    column()->addWidget(promptLabel);

    m_field->setAccessibleName(prompt);
    // The hint is not part of text(), so Enter on an untouched field submits an empty string and
    // not the current name.
    m_field->setPlaceholderText(currentName);
    theme::setLook(m_field, theme::look::kFilledField);
    QPalette p = m_field->palette();
    p.setColor(QPalette::PlaceholderText, theme::withOpacity(theme::color(theme::kDark.onBackground), 0.5));
    m_field->setPalette(p);
    column()->addWidget(m_field);
    // Focus given to the page goes on to the field.
    setFocusProxy(m_field);

    QHBoxLayout* row = addButtonRow();
    row->addWidget(new DialogCancelButton(QStringLiteral("Cancel"), [this] { closeRoute(); }, this));
    // Must exist before the subscription below, whose callback dereferences m_rename.
    m_rename = new DialogButton(QStringLiteral("Rename"), {}, this);
    row->addWidget(m_rename);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) { m_text->set(text); });
    m_text->subscribe(
        this,
        [this](const QString& text) {
            if (text.isEmpty()) {
                m_rename->setOnPressed({});
            } else {
                // The action reads the field when it is pressed and captures no text, so it cannot
                // submit an outdated name.
                m_rename->setOnPressed([this] { submit(m_field->text()); });
            }
        },
        core::Subscribe::withCurrent);
    // Enter submits what the field holds, without looking at the typed-text
    // holder, as the field's own submit does.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { submit(m_field->text()); });
}

void RenameDialogPage::submit(const QString& text)
{
    // A page that sits in no route gets null here and skips the check, so its text is still
    // submitted.
    DialogRoute* route = DialogRoute::of(this);
    if (route && !route->isMounted()) {
        return; // already leaving: one submission per opening
    }
    // The action runs before the close; with an empty action the dialog just closes.
    if (m_onRename) {
        m_onRename(text);
    }
    closeRoute();
}

DialogRoute* RenameDialog::show(QWidget* context, const QString& title, const QString& prompt,
                                const QString& currentName, RenameDialogPage::RenameAction onRename)
{
    DialogHost* host = DialogHost::of(context);
    if (!host) {
        throw std::logic_error("RenameDialog: the window has no dialog host");
    }
    return host->push(new RenameDialogPage(host->container(), title, prompt, currentName, std::move(onRename)));
}

} // namespace qh::ui
