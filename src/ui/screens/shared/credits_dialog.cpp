/*
 * Turns the tracked token balance into a list of amounts with a total, and keeps a dialog sized to
 * that list. A balance state arrives through the block's watch, is filtered and sorted into label
 * and amount pairs, and is matched against the row widgets already on screen. The block then
 * signals that its content changed, and the outer dialog takes a new fixed size from the block's
 * layout. The page between them adds the scrolling and asks for a fresh profile, whose balance
 * comes back through the same watch.
 */
#include "ui/screens/shared/credits_dialog.h"

#include "auth/me_controller.h"
#include "core/logger.h"
#include "core/text.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

QH_LOGGER("credits_dialog");

namespace qh::ui {

namespace {

// Used both for the page and for the dialog around it, so the two widths cannot drift apart.
constexpr int kPageWidth = 400;

QString credits(std::int64_t amount)
{
    return QString::fromStdString(core::text::toCreditsString(amount));
}

} // namespace

// The label is also the key by which CreditsBlock finds a row again, so two types must not share
// one. The rank alone decides the order: unknown types are listed as OTHER at 5, ahead of
// PURCHASED at 6.
std::optional<TokenTypeRow> tokenTypeRow(model::TokenType type)
{
    using T = model::TokenType;
    switch (type) {
    case T::refundedCredit:
        return TokenTypeRow{QStringLiteral("REFUNDED"), 0};
    case T::freeCredit:
        return TokenTypeRow{QStringLiteral("FREE"), 1};
    case T::subscriptionCredit:
        return TokenTypeRow{QStringLiteral("DAILY"), 2};
    case T::complimentaryCredit:
        return TokenTypeRow{QStringLiteral("COMPLIMENTARY"), 3};
    case T::extraCredit:
        return TokenTypeRow{QStringLiteral("EXTRA"), 4};
    case T::unknown:
        return TokenTypeRow{QStringLiteral("OTHER"), 5};
    case T::purchasedCredit:
        return TokenTypeRow{QStringLiteral("PURCHASED"), 6};
    case T::systemCredit:
        return std::nullopt;
    }
    // Reached only by a value that matches no case above; such a type is left out of the list,
    // like the system's tokens.
    return std::nullopt;
}

// Builds the list in three steps: drop the types without a row, sort by rank, format the amounts.
// A wallet holding purchased 500, system 7 and free 20 gives FREE with 20, then PURCHASED with
// 500. An entry with a zero balance is still listed, and an empty wallet gives an empty list.
std::vector<std::pair<QString, QString>> creditsRows(const model::RenderTokenWalletBalance& wallet)
{
    struct Row {
        TokenTypeRow type;
        std::int64_t balance;
    };
    std::vector<Row> rows;
    for (const auto& entry : wallet.tokenBalances) {
        if (auto type = tokenTypeRow(entry.tokenType)) {
            rows.push_back({*type, entry.balance});
        }
    }
    // Stable, so two entries of one type, which have equal ranks, keep the wallet's order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.type.rank < b.type.rank; });
    std::vector<std::pair<QString, QString>> out;
    for (const Row& r : rows) {
        out.emplace_back(r.type.label, credits(r.balance));
    }
    return out;
}

// --- CreditsBlock ------------------------------------------------------------------

CreditsBlock::CreditsBlock(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_items(new QVBoxLayout), m_itemBox(new QWidget(this)), m_balance(new QLabel(this))
{
    setObjectName(QStringLiteral("CreditsBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    auto* header = new QLabel(QStringLiteral("CREDITS"), this);
    header->setFont(theme::font(theme::TextStyle::labelMedium));
    theme::setLook(header, theme::look::kSecondaryLabel);
    column->addWidget(header);
    m_itemBox->setObjectName(QStringLiteral("creditsItems"));
    theme::setLook(m_itemBox, theme::look::kFilledPanel);
    m_itemBox->setLayout(m_items);
    m_items->setContentsMargins(12, 10, 12, 10);
    m_items->setSpacing(10);
    column->addWidget(m_itemBox);
    auto* balanceLabel = new QLabel(QStringLiteral("BALANCE"), this);
    balanceLabel->setFont(theme::font(theme::TextStyle::labelMedium));
    theme::setLook(balanceLabel, theme::look::kSecondaryLabel);
    column->addWidget(balanceLabel);
    m_balance->setObjectName(QStringLiteral("creditsBalance"));
    m_balance->setFont(theme::font(theme::TextStyle::figureLarge));
    theme::setLook(m_balance, theme::look::kTitleLabel);
    column->addWidget(m_balance);
    // Comes last because showBalance uses the labels and both layouts, and the subscription asks
    // for the current state as well as later ones.
    m_watch = container.listen(
        media::flowOptimisticBalanceProvider,
        [this](const media::FlowOptimisticBalanceState& state) { showBalance(state); },
        core::Subscribe::withCurrent);
}

QString CreditsBlock::balanceText() const
{
    return m_balance->text();
}

// Returns the first match if a label occurs twice. The block keeps ownership, and the widget is
// deleted once its type drops out of the list, so callers should not hold on to it.
QWidget* CreditsBlock::item(const QString& label) const
{
    for (const Item& i : m_itemRows) {
        if (i.label == label) {
            return i.row;
        }
    }
    return nullptr;
}

// Makes the row without an amount and without a place in the layout; showBalance supplies both.
// The label doubles as the accessible name.
CreditsBlock::Item CreditsBlock::makeItem(const QString& label)
{
    auto* row = new QWidget(m_itemBox);
    row->setObjectName(QStringLiteral("creditsItem"));
    row->setAccessibleName(label);
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto* l = new QLabel(label, row);
    l->setFont(theme::font(theme::TextStyle::labelSmall));
    theme::setLook(l, theme::look::kSecondaryLabel);
    auto* a = new QLabel(row);
    a->setFont(theme::monospaceFont(theme::TextStyle::titleMedium));
    theme::setLook(a, theme::look::kTitleLabel);
    v->addWidget(l);
    v->addWidget(a);
    return Item{label, row, a};
}

// Reconciles the row widgets with the new list instead of rebuilding them. With FREE and DAILY
// shown and REFUNDED and FREE arriving, REFUNDED is made and inserted at 0, FREE is then already
// at 1 and stays, and DAILY is left over and removed.
void CreditsBlock::showBalance(const media::FlowOptimisticBalanceState& state)
{
    const auto wallet = state.unclearedBalance();
    // Without a wallet the list is empty, so every row goes and the panel is hidden below, while
    // the total is still written.
    m_rows = wallet ? creditsRows(*wallet) : std::vector<std::pair<QString, QString>>{};
    // Rows are kept by their token type's label and put in the new order;
    // only a type that is no longer listed loses its row.
    std::vector<Item> kept;
    kept.reserve(m_rows.size());
    for (const auto& [label, amount] : m_rows) {
        const auto found = std::find_if(
            m_itemRows.begin(), m_itemRows.end(), [&](const Item& i) { return i.label == label; });
        // Copies the entry before the erase below invalidates the iterator. Taking matched entries
        // out of m_itemRows leaves just the unlisted ones for the removal loop, and lets a
        // repeated label claim a second row rather than the same one twice.
        Item item = found != m_itemRows.end() ? *found : makeItem(label);
        if (found != m_itemRows.end()) {
            m_itemRows.erase(found);
        }
        if (item.amount->text() != amount) {
            item.amount->setText(amount);
        }
        // The size of kept is the position this row must have. A new row has index -1, so it
        // always goes through the insert; a row already in place is not touched.
        if (m_items->indexOf(item.row) != static_cast<int>(kept.size())) {
            m_items->removeWidget(item.row);
            m_items->insertWidget(static_cast<int>(kept.size()), item.row);
        }
        // A child added to a parent that is already visible stays hidden until it is shown.
        item.row->show();
        kept.push_back(item);
    }
    for (const Item& gone : m_itemRows) {
        // Deletion waits for the event loop, so the row leaves the layout and is hidden now;
        // otherwise it would still count in the size hint read on contentChanged.
        m_items->removeWidget(gone.row);
        gone.row->hide();
        gone.row->deleteLater();
    }
    m_itemRows = std::move(kept);
    m_itemBox->setVisible(wallet.has_value());
    m_balance->setText(credits(state.unclearedBalanceTotal()));
    adjustSize();
    // Emitted after all the rows and the total are set, because the dialog measures the block in
    // response.
    Q_EMIT contentChanged();
}

void CreditsBlock::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(theme::kDark.surface));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

// --- CreditsDialogPage ---------------------------------------------------------------

CreditsDialogPage::CreditsDialogPage(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_block(new CreditsBlock(container, this))
{
    setObjectName(QStringLiteral("CreditsDialogPage"));
    setFixedWidth(kPageWidth);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    theme::setLook(scroll, theme::look::kClearScroll);
    scroll->setWidget(m_block);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // After the first build, as its own task: the refreshed profile's
    // balance reaches the tracker while the dialog shows.
    auto me = container.read(auth::meProvider);
    // The page is the timer's context, so if it is destroyed before the timer fires, the refresh
    // is not started.
    QTimer::singleShot(0, this, [me] { me->refreshCreator(); });
}

// --- CreditsDialog -------------------------------------------------------------------

CreditsDialog::CreditsDialog(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_page(new CreditsDialogPage(container, this))
{
    logger.fine("Building CreditsDialog()");
    setObjectName(QStringLiteral("CreditsDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    connect(m_page->block(), &CreditsBlock::contentChanged, this, &CreditsDialog::fitContent);
    // The block filled itself while the page was being constructed, before the connection above
    // existed, so the first fit is made by hand.
    fitContent();
}

void CreditsDialog::fitContent()
{
    // The route places the page at the size it has, so the page follows
    // its block (the scroll area takes over beyond the window's height).
    CreditsBlock* block = m_page->block();
    // Rows may just have been added or removed; activating the layout brings its size hint up to
    // date before it is read.
    block->layout()->activate();
    // A dialog without a parent has no window height to go by and uses 640. The limit never drops
    // below 200: a block of 500 gets 400 in a parent 400 high and 200 in one 150 high, while a
    // block of 180 keeps 180.
    const int limit = parentWidget() != nullptr ? parentWidget()->height() : 640;
    setFixedSize(kPageWidth, std::min(block->sizeHint().height(), std::max(limit, 200)));
}

} // namespace qh::ui
