#pragma once
// The page of the two consent dialogs (400 x 200): a title, the sentence
// granting the team access to the kind of thing, "Cancel" and "Confirm".
// "Confirm" closes the dialog, writes the text to the clipboard (through its
// redaction) and, once the write completed and the page still exists, shows
// the confirmation toast while the dialog leaves.

#include "ui/dialogs/dialog_page.h"

namespace qh::ui {

class DialogRoute;

class ConsentPage : public DialogPage {
    Q_OBJECT
public:
    ConsentPage(const QString& title, const QString& text, const QString& kind, const QString& doneToast,
                QWidget* parent = nullptr);

    static QString consentSentence(const QString& kind);

private:
    void confirm();

    QString m_text;
    QString m_doneToast;
};

} // namespace qh::ui
