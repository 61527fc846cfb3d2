#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>
#include <vector>

class Msg;

// The rows of the message list: one row per message, in the order given (ascending record
// number). No cell is stored: each is read from its message when the view asks for it, so a list
// of any length costs one pointer per row. Reads only what the list shows: Active, RecNum,
// MsgSubject, MsgTo, LastSend and MsgType.
//
//   column 0  check box, checked when Active; no text
//   column 1  RecNum, right-aligned; tag RecNum
//   column 2  MsgSubject; tag MsgType
//   column 3  MsgTo
//   column 4  "Not Yet" or the last sending as "YYYY-MM-DD HH:MM:SS"
class MessageListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Cell tags live under this role.
    static constexpr int TagRole = Qt::UserRole;
    static constexpr int ColumnCount = 5;

    explicit MessageListModel(QObject *parent = nullptr);

    // The column headings, and the names a screen reader gives them where a heading is blank
    // or a sign (an empty name: the heading itself).
    void setHeadings(const QStringList &headings, const QStringList &accessibleNames);

    // Brings the rows in line with messages (ascending RecNum). A row whose message is the same
    // object as before stays as it is; rows whose message was added, removed or replaced are
    // inserted, removed or changed, so that the result is the same as showing every row anew.
    void setMessages(const std::vector<std::shared_ptr<Msg>> &messages);
    // The message of a row, or null.
    const Msg *message(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::vector<std::shared_ptr<const Msg>> m_rows;
    QStringList m_headings;
    QStringList m_accessibleNames;
};
