#pragma once
// A paged list that never scrolls by itself: as tall as its rows, so that it
// sits inside the scroll view around it (the takes of a scene under the
// scene's header).

#include <QListView>

namespace qh::ui::feeds {

class PagedStaticList final : public QListView {
    Q_OBJECT
public:
    explicit PagedStaticList(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void fitRows();
};

} // namespace qh::ui::feeds
