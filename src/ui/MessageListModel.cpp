/*
 * Feeds a table view from a sorted vector of shared message pointers. setMessages merges a new
 * list into m_rows in one forward pass and signals each insertion, removal and replacement, while
 * message, data and rowCount read m_rows on demand. Rows that stay give no signal, so a view need
 * not reset its selection or scroll position. The merge depends on both lists ascending by record
 * number.
 */
#include "ui/MessageListModel.h"

#include "core/Msg.h"
#include "scheduler/Scheduler.h"

MessageListModel::MessageListModel(QObject *parent) : QAbstractTableModel(parent) {}

void MessageListModel::setHeadings(const QStringList &headings, const QStringList &accessibleNames)
{
    m_headings = headings;
    m_accessibleNames = accessibleNames;
    // Sent after both lists are stored, because a connected view may read headerData at once.
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void MessageListModel::setMessages(const std::vector<std::shared_ptr<Msg>> &messages)
{
    // Both lists are in ascending record number: walk them together. Rows that change one after
    // the other are reported as one change.
    int changedFrom = -1;
    int changedTo = -1;
    const auto flushChanged = [&] {
        if (changedFrom >= 0)
            Q_EMIT dataChanged(index(changedFrom, 0), index(changedTo, ColumnCount - 1));
        changedFrom = changedTo = -1;
    };
    std::size_t r = 0;
    std::size_t j = 0;
    while (r < m_rows.size() && j < messages.size()) {
        const Msg *shown = m_rows[r].get();
        const Msg *wanted = messages[j].get();
        // The same pointer counts as unchanged, so a message edited in place gives no dataChanged
        // here; an edit has to arrive as a new object.
        if (shown == wanted) {
            ++r;
            ++j;
            continue;
        }
        if (shown->RecNum == wanted->RecNum) {
            m_rows[r] = messages[j];
            // A run grows only while rows are adjacent: replacing rows 4, 5 and 7 reports 4 to 5,
            // then 7.
            if (changedFrom < 0 || changedTo + 1 != int(r)) {
                flushChanged();
                changedFrom = int(r);
            }
            changedTo = int(r);
            ++r;
            ++j;
            continue;
        }
        flushChanged();
        if (shown->RecNum < wanted->RecNum) {
            // Gone: every row before the wanted record number.
            std::size_t end = r;
            while (end < m_rows.size() && m_rows[end]->RecNum < wanted->RecNum)
                ++end;
            // Qt wants the last row inclusive, while end is one past it. r stays put afterwards,
            // since the next surviving row moves into its place.
            beginRemoveRows(QModelIndex(), int(r), int(end) - 1);
            m_rows.erase(m_rows.begin() + std::ptrdiff_t(r), m_rows.begin() + std::ptrdiff_t(end));
            endRemoveRows();
        } else {
            // New: every message before the shown record number.
            std::size_t end = j;
            while (end < messages.size() && messages[end]->RecNum < shown->RecNum)
                ++end;
            // With r = 2, j = 2 and end = 5, rows 2 to 4 are announced and r becomes 5, where the
            // shown row now sits.
            beginInsertRows(QModelIndex(), int(r), int(r + end - j) - 1);
            m_rows.insert(m_rows.begin() + std::ptrdiff_t(r), messages.begin() + std::ptrdiff_t(j),
                          messages.begin() + std::ptrdiff_t(end));
            endInsertRows();
            r += end - j;
            j = end;
        }
    }
    flushChanged();
    // What is left over at the end: rows to drop, or messages to append in one go.
    if (r < m_rows.size()) {
        // The loop stops once either list is used up, so at most one of these two blocks runs.
        beginRemoveRows(QModelIndex(), int(r), int(m_rows.size()) - 1);
        m_rows.resize(r);
        endRemoveRows();
    }
    if (j < messages.size()) {
        // Here r equals the row count: 3 rows and 2 messages left over give new rows 3 to 4.
        beginInsertRows(QModelIndex(), int(r), int(r + messages.size() - j) - 1);
        m_rows.insert(m_rows.end(), messages.begin() + std::ptrdiff_t(j), messages.end());
        endInsertRows();
    }
}

std::shared_ptr<const Msg> MessageListModel::message(int row) const
{
    // The returned pointer shares ownership, so the message outlives its removal from the model.
    return row >= 0 && row < int(m_rows.size()) ? m_rows[std::size_t(row)] : nullptr;
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent must report none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    const Msg *m =
        index.row() >= 0 && index.row() < int(m_rows.size()) ? m_rows[std::size_t(index.row())].get() : nullptr;
    // An index outside the current rows or columns yields an empty variant instead of reading past
    // m_rows.
    if (!m || index.column() < 0 || index.column() >= ColumnCount)
        return {};
    const auto column = Column(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case ActiveColumn:
            return {};
        case RecNumColumn:
            return QString::number(m->RecNum);
        case SubjectColumn:
            return m->MsgSubject;
        case ToColumn:
            return m->MsgTo;
        case LastSendColumn:
            return Scheduler::LastSendText(*m);
        }
        return {};
    case Qt::CheckStateRole:
        if (column == ActiveColumn)
            return m->Active ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        if (column == RecNumColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case TagRole:
        if (column == RecNumTag)
            return m->RecNum;
        if (column == MsgTypeTag)
            return m->MsgType;
        return {};
    default:
        return {};
    }
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and sections without a heading fall back to Qt's default numbering.
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headings.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return m_headings[section];
    // The name list may be shorter than the headings; a missing or empty name gives an empty
    // variant.
    if (role == Qt::AccessibleTextRole && section < m_accessibleNames.size() && !m_accessibleNames[section].isEmpty())
        return m_accessibleNames[section];
    return {};
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags row = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Checkable so that a screen reader reports the state; nothing in the list changes it.
    return index.column() == ActiveColumn ? row | Qt::ItemIsUserCheckable : row;
}
