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
class MessageListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column : int {
        ActiveColumn = 0,   // check box, checked when Active; no text
        RecNumColumn = 1,   // RecNum, right-aligned
        SubjectColumn = 2,  // MsgSubject
        ToColumn = 3,       // MsgTo
        LastSendColumn = 4, // "Not Yet" or the last sending as "YYYY-MM-DD HH:MM:SS"
    };
    static constexpr int ColumnCount = 5;

    // Each row's cell tags, under TagRole: its RecNum in the number column and its MsgType in the
    // subject column.
    static constexpr int TagRole = Qt::UserRole;
    static constexpr Column RecNumTag = RecNumColumn;
    static constexpr Column MsgTypeTag = SubjectColumn;

    explicit MessageListModel(QObject *parent = nullptr);

    // The column headings, and the names a screen reader gives them where a heading is blank
    // or a sign (an empty name: the heading itself).
    void setHeadings(const QStringList &headings, const QStringList &accessibleNames);

    // Brings the rows in line with messages (ascending RecNum). A row whose message is the same
    // object as before stays as it is; rows whose message was added, removed or replaced are
    // inserted, removed or changed, so that the result is the same as showing every row anew.
    void setMessages(const std::vector<std::shared_ptr<Msg>> &messages);
    // The message of a row, or null.
    std::shared_ptr<const Msg> message(int row) const;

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
