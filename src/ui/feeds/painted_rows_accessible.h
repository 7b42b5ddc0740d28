#pragma once
// Rows painted by a delegate have no widgets, and Qt's own item-view
// interface names them by the model's text alone, keeps a cell for a row
// painted with no room, and has no action for a row's menu. A view handed to
// PaintedRowsAccessible gets an interface whose children are the rows as the
// user sees them: one per painted card, in painted order, named and described
// as the card reads, with the card's actions. The children follow the model
// as rows come and go, and a row's `dataChanged` (its holder's update, which
// the live rows signal) reads that row again and tells assistive technology
// when its card reads differently.

#include <QAbstractItemView>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qaccessible.h>

#include <optional>
#include <utility>
#include <vector>

namespace qh::ui::feeds {

struct PaintedRowInfo {
    QString name;
    QString description;
    // The card shows a placeholder or a running operation.
    bool busy = false;
    // The card answers a click (the press action).
    bool press = false;
    // The card opens a menu (the show-menu action).
    bool menu = false;

    bool operator==(const PaintedRowInfo&) const = default;
};

// What a view's painter tells about its rows.
class PaintedRowSource {
public:
    virtual ~PaintedRowSource() = default;
    // The row as its card reads; none for a row painted without a card.
    virtual std::optional<PaintedRowInfo> accessibleRow(const QModelIndex& index) const = 0;
    // Where the card is painted inside the row's slot (viewport coordinates).
    virtual QRect accessibleRect(const QModelIndex& /*index*/, const QRect& slot) const { return slot; }
    virtual void accessiblePress(const QModelIndex& /*index*/) {}
    // Opens the row's menu at a global position, as a right-click there does.
    virtual void accessibleMenu(const QModelIndex& /*index*/, QPoint /*globalPos*/) {}
};

class PaintedRowsAccessible final : public QObject {
    Q_OBJECT
public:
    // Gives the view the interface over its painted rows. The object is the
    // view's child; the source must outlive the view.
    static PaintedRowsAccessible* expose(QAbstractItemView& view, PaintedRowSource& source);
    ~PaintedRowsAccessible() override;

    // Reads the rows again: rows that came or went are created or destroyed
    // for assistive technology, a changed name, description or state is told.
    void refresh();
    // Reads the model's rows first..last again (their data changed).
    void refreshRows(int first, int last);

    QAbstractItemView* view() const { return m_view; }
    PaintedRowSource& source() const { return *m_source; }
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    QAccessibleInterface* rowInterface(int i) const;
    int indexOfRow(const QAccessibleInterface* row) const;
    // The row the keyboard is on while the view has the focus, if it is exposed.
    QAccessibleInterface* focusedRow() const;
    // The model index of an exposed row; invalid once the row left.
    QModelIndex modelIndexOf(const QAccessibleInterface* row) const;

private:
    PaintedRowsAccessible(QAbstractItemView& view, PaintedRowSource& source);
    void tellChanged(const std::vector<std::pair<std::size_t, PaintedRowInfo>>& changed);

    struct Row {
        QString key; // the model's key of the row
        int modelRow = -1;
        QAccessible::Id id = 0;
        PaintedRowInfo last;
    };

    QPointer<QAbstractItemView> m_view;
    PaintedRowSource* m_source;
    std::vector<Row> m_rows;
};

} // namespace qh::ui::feeds
