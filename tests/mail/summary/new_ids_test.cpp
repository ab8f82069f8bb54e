// Which ids a check finds new, asked before the check keeps them: the same
// messages that CountNewMessages then counts, newest first.

#include "NewMail.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class NewIds : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(State.isValid());
        qputenv("XDG_STATE_HOME", State.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("XDG_STATE_HOME"); }

    static QStringList Ids(std::initializer_list<const char*> ids)
    {
        QStringList list;
        for (const char* id : ids)
            list.append(QString::fromLatin1(id));
        return list;
    }

    QTemporaryDir State;
    const QString Key = MailboxKey(QStringLiteral("pop3"), QStringLiteral("mail.example.test"), QStringLiteral("alice"));
};

TEST_F(NewIds, NamesWhatTheCountCountsNewestFirstAndKeepsNothing)
{
    // A first check: every message is new; the newest Most of them.
    const QStringList first = Ids({"a", "b", "c"});
    EXPECT_EQ(NewMessageIds(Key, 3, first, true, 2), Ids({"c", "b"}));
    EXPECT_FALSE(QFile::exists(StateFilePath(Key)));
    EXPECT_EQ(CountNewMessages(Key, 3, first, true), 3);

    // Ids that were not there before, whatever their place.
    const QStringList second = Ids({"b", "x", "c", "y"});
    EXPECT_EQ(NewMessageIds(Key, 4, second, true, 20), Ids({"y", "x"}));
    EXPECT_EQ(CountNewMessages(Key, 4, second, true), 2);
    EXPECT_TRUE(NewMessageIds(Key, 4, second, true, 20).isEmpty());
}

// Where the last check had no ids, the rise in the count is what is new:
// the last messages of the listing.
TEST_F(NewIds, TheRiseInTheCountIsTheLastOfTheListing)
{
    EXPECT_EQ(CountNewMessages(Key, 2, {}, false), 2);
    EXPECT_EQ(NewMessageIds(Key, 4, Ids({"a", "b", "c", "d"}), true, 20), Ids({"d", "c"}));
    EXPECT_TRUE(NewMessageIds(Key, 4, {}, false, 20).isEmpty());
    EXPECT_TRUE(NewMessageIds(Key, 1, Ids({"a"}), true, 20).isEmpty());
}

} // namespace
