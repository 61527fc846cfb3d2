#include "core/AddressList.h"
#include "core/MainModule.h"

#include <gtest/gtest.h>

namespace {

// Each list as a mail program or the program itself writes it, and the entries it holds. An entry
// keeps its text as written; the bare address (GetAddress) is what goes to the envelope.
TEST(AddressList, SplitsAtTheCommasThatSeparateEntries)
{
    struct Case
    {
        const char *list;
        QStringList entries;
        QStringList addresses; // GetAddress of each entry, trimmed
    };
    const Case table[] = {
        {"", {}, {}},
        {"a@x, B@Y", {"a@x", " B@Y"}, {"a@x", "B@Y"}},
        {"\"Smith, John\"@y.org, lee@y.org",
         {"\"Smith, John\"@y.org", " lee@y.org"},
         {"\"Smith, John\"@y.org", "lee@y.org"}},
        {"\"Smith, John\" <\"Smith, John\"@y.org>",
         {"\"Smith, John\" <\"Smith, John\"@y.org>"},
         {"\"Smith, John\"@y.org"}},
        {"\"a\\\", b\"@x, c@x", {"\"a\\\", b\"@x", " c@x"}, {"\"a\\\", b\"@x", "c@x"}},
        {"\"Doe, Jane\" <jane@x>, bob@x", {"\"Doe, Jane\" <jane@x>", " bob@x"}, {"jane@x", "bob@x"}},
        // A display name written with a comma but no quotes stays with its address.
        {"Doe, John <j@x>, Roe, Ann, Jr. <a@x>", {"Doe, John <j@x>", " Roe, Ann, Jr. <a@x>"}, {"j@x", "a@x"}},
        {"root, kim@x", {"root", " kim@x"}, {"root", "kim@x"}},
        {"<@a.org,@b.org:kim@y.org>, lee@y.org",
         {"<@a.org,@b.org:kim@y.org>", " lee@y.org"},
         {"@a.org,@b.org:kim@y.org", "lee@y.org"}},
        {"kim@y.org (Kim, at (home, or) work\\), x), lee@y.org",
         {"kim@y.org (Kim, at (home, or) work\\), x)", " lee@y.org"},
         {"kim@y.org (Kim, at (home, or) work\\), x)", "lee@y.org"}},
        // Blank and empty entries are entries; the readers leave them out.
        {"a@x, , b@y,", {"a@x", " ", " b@y", ""}, {"a@x", "", "b@y", ""}},
        // Something never closed: from its opening on, every comma separates.
        {"a@x, Kim <kim@x, lee@y", {"a@x", " Kim <kim@x", " lee@y"}, {"a@x", "kim@x", "lee@y"}},
        {"\"kim@y, (lee@y", {"\"kim@y", " (lee@y"}, {"\"kim@y", "(lee@y"}},
    };
    for (const Case &c : table) {
        const QStringList entries = AddressList::split(QString::fromUtf8(c.list));
        EXPECT_EQ(entries, c.entries) << c.list;
        QStringList addresses;
        for (const QString &entry : entries)
            addresses << MainModule::GetAddress(entry).trimmed();
        EXPECT_EQ(addresses, c.addresses) << c.list;
    }
}

} // namespace
