#include "core/AddressList.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace AddressList {

// A list cut at every comma.
class Pieces
{
public:
    explicit Pieces(QByteArray text) : m_text(std::move(text))
    {
        qsizetype start = 0;
        for (qsizetype comma = m_text.indexOf(','); comma >= 0; comma = m_text.indexOf(',', start)) {
            m_bounds.append({start, comma});
            start = comma + 1;
        }
        m_bounds.append({start, m_text.size()});
    }
    qsizetype size() const { return m_bounds.size(); }
    // Pieces first .. first + count - 1 with the commas between them.
    QByteArrayView view(qsizetype first, qsizetype count = 1) const
    {
        const qsizetype from = m_bounds[first].first;
        return QByteArrayView(m_text).sliced(from, m_bounds[first + count - 1].second - from);
    }
    QByteArray text(qsizetype first, qsizetype count = 1) const { return view(first, count).toByteArray(); }

private:
    QByteArray m_text;
    QList<std::pair<qsizetype, qsizetype>> m_bounds;
};

namespace {

// A piece of a list is joined with at most this many pieces after it to make one entry: a
// quoted string, comment, route or display name with that many commas inside. A group reads
// as far as it goes.
constexpr qsizetype kJoinLimit = 8;

// One top-level address as the parser reads it.
struct Address
{
    bool group = false;
    QList<QByteArray> mailboxes; // addr-specs, UTF-8
    QByteArray text;             // the parser's own text of it: one reading of the same address gives the same
};

// What the parser makes of a text.
struct Reading
{
    bool clean = true; // read without a warning
    QList<Address> addresses;
    // Read as exactly one address, without a warning.
    bool one() const { return clean && addresses.size() == 1; }
};

void addMailboxes(InternetAddressList *list, QList<QByteArray> &out)
{
    const int n = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < n; ++i) {
        InternetAddress *ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia))
            addMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out);
        else if (INTERNET_ADDRESS_IS_MAILBOX(ia))
            out << QByteArray(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
    }
}

// Whether an address literal in text is followed by a comment that never closes ("a@[192.0.2.1]
// (x"). The parser loses the memory of the address it has read when it meets such a comment (as
// of GMime 3.2); the text reads as no address either way, so it is not given to the parser.
bool literalBeforeUnclosedComment(const QByteArray &text)
{
    for (qsizetype i = text.indexOf(']'); i >= 0; i = text.indexOf(']', i + 1)) {
        qsizetype j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n'))
            ++j;
        if (j >= text.size() || text[j] != '(')
            continue;
        int depth = 0;
        for (; j < text.size(); ++j) {
            if (text[j] == '\\')
                ++j; // a quoted pair
            else if (text[j] == '(')
                ++depth;
            else if (text[j] == ')' && --depth == 0)
                break;
        }
        if (j >= text.size())
            return true;
        i = j;
    }
    return false;
}

// GMime's address parser, counting the warnings it gives about the text. One per thread: the
// parser options hold the count. Its loose mode reads what mail programs write beyond RFC 5322 as
// RFC 7103 describes (a name with an unquoted comma or "@", unbalanced angle brackets); its strict
// mode loses memory on some malformed text (a word followed by ">", an addr-spec followed by "<").
class Parser
{
public:
    Parser()
    {
        static std::once_flag once;
        std::call_once(once, [] { g_mime_init(); });
        m_options = g_mime_parser_options_new();
        g_mime_parser_options_set_address_compliance_mode(m_options, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_warning_callback(m_options, &Parser::warned, this);
    }
    ~Parser() { g_mime_parser_options_free(m_options); }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    // withText: also the parser's text of each address, to compare readings.
    Reading read(const QByteArray &text, bool withText)
    {
        Reading r;
        if (text.contains('\0') || literalBeforeUnclosedComment(text)) {
            r.clean = false; // the parser would stop at a NUL and read the text cut short
            return r;
        }
        m_warnings = 0;
        std::unique_ptr<InternetAddressList, void (*)(gpointer)> list(
            internet_address_list_parse(m_options, text.constData()), g_object_unref);
        r.clean = m_warnings == 0;
        const int n = list ? internet_address_list_length(list.get()) : 0;
        for (int i = 0; i < n; ++i) {
            InternetAddress *ia = internet_address_list_get_address(list.get(), i);
            Address a;
            a.group = INTERNET_ADDRESS_IS_GROUP(ia);
            if (a.group) {
                addMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), a.mailboxes);
            } else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
                a.mailboxes << QByteArray(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
            }
            if (withText) {
                char *s = internet_address_to_string(ia, nullptr, FALSE);
                a.text = s;
                g_free(s);
            }
            r.addresses << a;
        }
        return r;
    }

private:
    static void warned(gint64, GMimeParserWarning code, const gchar *, gpointer self)
    {
        if (code == GMIME_WARN_INVALID_ADDRESS_LIST)
            ++static_cast<Parser *>(self)->m_warnings;
    }

    GMimeParserOptions *m_options = nullptr;
    int m_warnings = 0;
};

Parser &parser()
{
    thread_local Parser p;
    return p;
}

// Where the domain of an addr-spec begins (its last "@" outside quotes), or -1.
template <class Text, class Char> qsizetype domainAt(const Text &mailbox, Char at, Char quote)
{
    const qsizetype i = mailbox.lastIndexOf(at);
    if (i <= 0 || i + 1 >= mailbox.size() || mailbox.indexOf(quote, i) >= 0)
        return -1;
    return i;
}
qsizetype domainAt(const QByteArray &mailbox)
{
    return domainAt(mailbox, '@', '"');
}
qsizetype domainAt(const QString &mailbox)
{
    return domainAt(mailbox, u'@', u'"');
}

bool acceptable(const QList<QByteArray> &mailboxes, Domain domain)
{
    return domain == Domain::Optional || std::all_of(mailboxes.begin(), mailboxes.end(), [](const QByteArray &m) {
               return domainAt(m) >= 0 || m.compare("postmaster", Qt::CaseInsensitive) == 0;
           });
}

// Whether text (blanks around it aside) is an addr-spec of the plainest form: a dot-atom of ASCII
// atom text, "@", and a host name (letters, digits and hyphens in labels between single dots).
// That is how nearly every entry of a list is written, and the parser reads such a text as itself
// and nothing else, so it is taken as it stands: reading it costs the parser far more than the
// rest of a long list's handling.
bool isPlainAddrSpec(QByteArrayView text)
{
    text = text.trimmed();
    const qsizetype at = text.indexOf('@');
    if (at <= 0 || at + 1 >= text.size())
        return false;
    const auto dotted = [](QByteArrayView part, auto isPartChar) {
        bool afterDot = true; // no dot first, none doubled
        for (const char c : part) {
            if (c == '.') {
                if (afterDot)
                    return false;
                afterDot = true;
            } else if (isPartChar(c)) {
                afterDot = false;
            } else {
                return false;
            }
        }
        return !afterDot; // no dot last
    };
    const auto isAtomChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c > 0x20 && c < 0x7f && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
    };
    const auto isHostChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    };
    return dotted(text.first(at), isAtomChar) && dotted(text.sliced(at + 1), isHostChar);
}

// A mailbox with a domain, read from its piece alone: nothing after it can belong to it.
bool isPlainMailbox(const Reading &r)
{
    return r.one() && !r.addresses[0].group && domainAt(r.addresses[0].mailboxes.value(0)) >= 0;
}

bool isAtext(char16_t u)
{
    if (u >= 0x80)
        return true; // letters beyond ASCII count as atom text (RFC 6531)
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    return u > 0x20 && u < 0x7f && QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(QChar(u));
}

// Whether text is a dot-atom (RFC 5322 3.2.3): a local part that needs no quotes.
bool isDotAtom(QStringView text)
{
    if (text.isEmpty() || text.startsWith(u'.') || text.endsWith(u'.') || text.contains(u".."))
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == u'.' || isAtext(c.unicode()); });
}

// The entry that begins with piece first when that piece alone is not a mailbox with a domain:
// how many pieces it takes (0: none) and the address they make. The list is read as a whole from
// there for a few pieces, and the entry is the fewest pieces that read on their own as the first
// address read there, with the first piece a part of it: when the same address is read without
// that piece, the piece was dropped, not read. A group reads as far as it goes.
qsizetype joined(const Pieces &pieces, qsizetype first, Address *address)
{
    Parser &p = parser();
    const qsizetype left = pieces.size() - first;
    qsizetype window = std::min(left, kJoinLimit + 1);
    qsizetype found = 0;
    for (;;) {
        const Reading whole = p.read(pieces.text(first, window), true);
        if (whole.addresses.isEmpty())
            return found;
        const Address &wanted = whole.addresses[0];
        if (found > 0 && wanted.text == address->text)
            return found; // the group ends where it did in the smaller window
        qsizetype match = 0;
        // A group takes a piece per member at least.
        for (qsizetype count = std::max<qsizetype>(1, wanted.group ? wanted.mailboxes.size() : 1);
             count <= window && match == 0; ++count) {
            const Reading r = p.read(pieces.text(first, count), true);
            if (!r.one() || r.addresses[0].text != wanted.text)
                continue;
            if (count > 1) {
                const Reading rest = p.read(pieces.text(first + 1, count - 1), true);
                if (rest.one() && rest.addresses[0].text == wanted.text)
                    return found;
            }
            match = count;
            *address = r.addresses[0];
        }
        if (match == 0)
            return found;
        found = match;
        // A group that fills the window may go on past it.
        if (!wanted.group || match < window || window == left)
            return found;
        window = std::min(left, window * 2);
    }
}

} // namespace

Reader::Reader(const QString &list, Domain domain)
    : m_pieces(list.isEmpty() ? nullptr : std::make_unique<Pieces>(list.toUtf8())), m_domain(domain)
{}

Reader::~Reader() = default;
Reader::Reader(Reader &&) noexcept = default;
Reader &Reader::operator=(Reader &&) noexcept = default;

bool Reader::atEnd() const
{
    return !m_pieces || m_next >= m_pieces->size();
}

Entry Reader::next()
{
    const Pieces &pieces = *m_pieces;
    const QByteArrayView piece = pieces.view(m_next);
    const QByteArrayView trimmed = piece.trimmed();
    Entry e;
    e.text = QString::fromUtf8(piece);
    if (trimmed.isEmpty()) {
        ++m_next;
        return e;
    }
    if (isPlainAddrSpec(trimmed)) { // it has a domain: acceptable to every reader
        e.mailboxes << (trimmed.size() == piece.size() ? e.text : QString::fromUtf8(trimmed));
        ++m_next;
        return e;
    }
    Address address;
    qsizetype count = 1;
    if (const Reading alone = parser().read(piece.toByteArray(), false); isPlainMailbox(alone)) {
        address = alone.addresses[0];
    } else if ((count = joined(pieces, m_next, &address)) > 0) {
        e.text = QString::fromUtf8(pieces.view(m_next, count));
    } else {
        count = 1;
        e.readable = false;
    }
    if (e.readable && !acceptable(address.mailboxes, m_domain))
        e.readable = false;
    if (e.readable) {
        for (const QByteArray &m : address.mailboxes)
            e.mailboxes << QString::fromUtf8(m);
    }
    m_next += count;
    return e;
}

qsizetype Reader::sizeHint() const
{
    return m_pieces ? m_pieces->size() : 0;
}

QList<Entry> entries(const QString &list, Domain domain)
{
    QList<Entry> out;
    Reader reader(list, domain);
    out.reserve(reader.sizeHint());
    while (!reader.atEnd())
        out << reader.next();
    return out;
}

QStringList split(const QString &list)
{
    QStringList out;
    Reader reader(list, Domain::Optional);
    out.reserve(reader.sizeHint());
    while (!reader.atEnd())
        out << reader.next().text;
    return out;
}

QStringList mailboxes(const QString &list, Domain domain)
{
    QStringList out;
    for (const Entry &e : entries(list, domain))
        out << e.mailboxes;
    return out;
}

QString sender(const QString &from)
{
    for (const Entry &e : entries(from, Domain::Optional)) {
        if (!e.mailboxes.isEmpty())
            return e.mailboxes.first();
    }
    return QString();
}

QString domainOf(const QString &mailbox)
{
    const qsizetype at = domainAt(mailbox);
    return at < 0 ? QString() : mailbox.sliced(at + 1);
}

QString key(const QString &mailbox)
{
    if (!mailbox.startsWith(u'"'))
        return mailbox.toCaseFolded();
    const qsizetype at = domainAt(mailbox);
    QString local = at < 0 ? mailbox : mailbox.first(at);
    const QString domain = at < 0 ? QString() : mailbox.sliced(at);
    if (local.size() >= 2 && local.endsWith(u'"')) {
        // One quoted string, its quoted pairs resolved: without quotes when it is a dot-atom.
        const qsizetype close = local.size() - 1;
        QString inner;
        bool whole = true;
        for (qsizetype i = 1; whole && i < close; ++i) {
            QChar c = local[i];
            if (c == u'\\' && i + 1 < close)
                c = local[++i];
            else if (c == u'\\' || c == u'"')
                whole = false; // the last quote is quoted, or the string closes before the end
            inner += c;
        }
        if (whole && isDotAtom(inner))
            local = inner;
    }
    return (local + domain).toCaseFolded();
}

bool KeySet::insertKey(const QString &k)
{
    const qsizetype before = m_keys.size();
    m_keys.insert(k);
    return m_keys.size() != before;
}

Path commandPath(const QByteArray &text, Domain domain)
{
    Path path;
    if (std::any_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; }))
        return path;
    const bool bracketed = text.contains('<') || text.contains('>');
    if (bracketed && !text.endsWith('>'))
        return path; // a parameter or other text after the closing bracket
    if (text.isEmpty() || (text.count('<') == 1 && text.sliced(text.indexOf('<') + 1).chopped(1).trimmed().isEmpty())) {
        path.form = Path::Null;
        return path;
    }
    const QByteArray written = bracketed ? text : "<" + text + ">";
    if (const QByteArrayView inner = QByteArrayView(written).sliced(1).chopped(1);
        written.startsWith('<') && isPlainAddrSpec(inner) && inner.trimmed().size() == inner.size()) {
        path.form = Path::Mailbox;
        path.mailbox = inner.toByteArray();
        return path;
    }
    const Reading r = parser().read(written, false);
    if (!r.one() || r.addresses[0].group || r.addresses[0].mailboxes.size() != 1)
        return path;
    const QByteArray &mailbox = r.addresses[0].mailboxes[0];
    // The mailbox must stand in the brackets as the parser read it, after a source route at most:
    // a comment or blank that the parser would drop is not taken, nor is text it would rewrite.
    QByteArray before = written.chopped(1);
    while (before.endsWith(' ') || before.endsWith('\t'))
        before.chop(1);
    if (!before.endsWith(mailbox))
        return path;
    before.chop(mailbox.size());
    const qsizetype open = before.lastIndexOf('<');
    if (open < 0 || (open > 0 && before[open - 1] == '<'))
        return path; // no bracket before the mailbox, or two
    const QByteArray route = before.sliced(open + 1).trimmed();
    if (!route.isEmpty() && !(route.startsWith('@') && route.endsWith(':')))
        return path;
    if (!acceptable({mailbox}, domain))
        return path;
    path.form = Path::Mailbox;
    path.mailbox = mailbox;
    return path;
}

} // namespace AddressList
