/*
 * Builds a small confirmation page whose checkbox and a watched boolean holder mirror each other,
 * and pushes it onto the window's dialog host. A toggle by the user writes to the holder, and a
 * change of the holder writes back to the checkbox. Confirm reads the holder, hands the value to
 * the callback and then closes the route; Cancel closes it without a call.
 */
#include "ui/dialogs/regenerate_splat_dialog.h"

#include "ui/dialogs/dialog_host.h"
#include "ui/theme.h"
#include "ui/widgets/dialog_button.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

namespace qh::ui {

RegenerateSplatPage::RegenerateSplatPage(core::ProviderContainer& container, const QString& title,
                                         const QString& body, std::function<void(bool)> onConfirm, QWidget* parent)
    : DialogPage(parent), m_choice(container.watch(regenerateSplatRerenderProvider)), m_box(new QCheckBox(this))
{
    setObjectName(QStringLiteral("RegenerateSplatPage"));
    setFixedSize(280, 230);
    QLabel* titleLabel = addTitle(title, false);
    titleLabel->setAlignment(Qt::AlignHCenter);
    QLabel* bodyLabel = addBody(body, 60);
    bodyLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_box->setText(QStringLiteral("Rerender"));
    m_box->setAccessibleName(QStringLiteral("Rerender"));
    m_box->setFixedHeight(35);
    m_box->setFont(theme::font(theme::TextStyle::bodyMedium));
    // Set before toggled is connected, so the initial tick is not written back to the holder.
    m_box->setChecked(m_choice->state());
    auto* boxRow = new QHBoxLayout;
    boxRow->addStretch(1);
    boxRow->addWidget(m_box);
    boxRow->addStretch(1);
    column()->addLayout(boxRow);
    connect(m_box, &QCheckBox::toggled, this, [this](bool on) { m_choice->set(on); });
    // The two directions cannot loop: QCheckBox emits toggled only when its state changes, so
    // writing back the value it already has ends the round.
    m_choice->subscribe(this, [this](bool on) { m_box->setChecked(on); });

    QHBoxLayout* row = addButtonRow(Qt::AlignHCenter);
    auto* cancel = new DialogCancelButton(QStringLiteral("Cancel"), [this] { closeRoute(); }, this);
    auto* confirm = new DialogButton(
        QStringLiteral("Confirm"),
        [this, onConfirm = std::move(onConfirm)] {
            const bool rerender = m_choice->state();
            // onConfirm must hold a callable. It runs while the page is still open, and an
            // exception from it would skip the close.
            onConfirm(rerender);
            closeRoute();
        },
        this);
    // The cast gives both list elements one type, which the deduction of the initializer list
    // needs.
    for (DialogButton* b : {static_cast<DialogButton*>(cancel), confirm}) {
        b->setFixedWidth(105);
        row->addWidget(b);
    }
    row->addStretch(1);
}

DialogRoute* RegenerateSplatDialog::show(QWidget* context, const QString& title, const QString& body,
                                         std::function<void(bool)> onConfirm)
{
    DialogHost* host = DialogHost::of(context);
    if (!host) {
        throw std::logic_error("RegenerateSplatDialog: the window has no dialog host");
    }
    return host->push(new RegenerateSplatPage(host->container(), title, body, std::move(onConfirm)));
}

} // namespace qh::ui
