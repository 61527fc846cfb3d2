#pragma once

#include <QColor>
#include <QTableWidget>

#include <functional>

// The message list: a table whose even rows are tinted, whose selected row is dark blue with bold
// white text, and whose cells carry a tag each. Clicks are offered to a cell-click handler first;
// when it returns true the list does nothing more with the click (no selection, no check box
// change). The check boxes of column 0 only show a state: nothing in the list changes them.
class AlternatingList : public QTableWidget
{
    Q_OBJECT
public:
    // Cell tags live under this role of the cell's item.
    static constexpr int TagRole = Qt::UserRole;

    explicit AlternatingList(QWidget *parent = nullptr);

    // The selected row, -1 when none.
    int ListIndex() const;
    QVariant cellTag(int row, int column) const;
    void setCellTag(int row, int column, const QVariant &tag);

    // (row, column, x, y) of a press on a cell; true: the list leaves the click alone.
    void setCellClickHandler(std::function<bool(int, int, int, int)> handler) { m_cellClick = std::move(handler); }
    // A double click on the selected row.
    void setDoubleClickHandler(std::function<void()> handler) { m_doubleClick = std::move(handler); }

    bool alternateRows() const { return m_alternateRows; }
    QColor alternateColor() const { return m_alternateColor; }
    static QColor selectedColor() { return QColor(30, 30, 100); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    // True when the handler took the press at pos.
    bool offerClick(const QPoint &pos);

    std::function<bool(int, int, int, int)> m_cellClick;
    std::function<void()> m_doubleClick;
    bool m_alternateRows = true;
    QColor m_alternateColor{0xED, 0xF3, 0xFF};
    bool m_swallowRelease = false;
};
