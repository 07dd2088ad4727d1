// The contact list model: the reply's records in list order, the selection
// and finding the deleted contact's row.
#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

#include "contacts_model.h"

using namespace corvid;

namespace {

// "name/phone/id" of each contact, top first.
QStringList shown(const ContactsModel& model)
{
    QStringList rows;
    for (const Contact& c : model.contacts()) rows << c.name + "/" + c.phone + "/" + c.id;
    return rows;
}

} // namespace

TEST(ContactsModel, ReplyRecordsInListOrder)
{
    struct Case {
        QString reply;
        QStringList rows;
    };
    const Case cases[] = {
        {"Ann:801:12:7,Bob:802::8", {"Bob/802/8", "Ann/801/7"}},
        {"Ann:801:12:7,,Bob:802::8,", {"Bob/802/8", "Ann/801/7"}}, // empty records make no row
        {",,", {}},
        {"", {}},
        {"justanid,Cy:", {}},              // no colon: an id alone; an empty phone: no row
        {"a:b", {}},                       // name and id, no phone
        {"a:b:c:d:e", {"a/b/d:e"}},        // the id keeps further colons
        {"张三:13912345678::42", {"张三/13912345678/42"}},
        {":555::1", {"/555/1"}},           // a contact without a name still has a row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        ContactsModel model;
        model.setReply(c.reply);
        EXPECT_EQ(shown(model), c.rows);
        EXPECT_EQ(model.count(), c.rows.size());
    }
}

TEST(ContactsModel, ANewReplyReplacesTheContactsButNotTheSelection)
{
    ContactsModel model;
    model.setReply(u"Ann:801:12:7,Bob:802::8");
    model.selectedIndex = 1;
    model.selected = model.at(1);
    model.setReply(u"Cy:803::9");
    EXPECT_EQ(shown(model), QStringList{"Cy/803/9"});
    EXPECT_EQ(model.selectedIndex, 1);
    EXPECT_EQ(model.selected.name, "Ann");
    EXPECT_EQ(model.selected.id, "7");
}

TEST(ContactsModel, AddRemoveAndForget)
{
    ContactsModel model;
    model.setReply(u"Ann:801:12:7");
    EXPECT_TRUE(model.addOnTop({"Bob", "802", "8"}));
    EXPECT_FALSE(model.addOnTop({"Nobody", "", "9"}));
    EXPECT_EQ(shown(model), (QStringList{"Bob/802/8", "Ann/801/7"}));

    model.removeAt(-1);
    model.removeAt(2);
    EXPECT_EQ(model.count(), 2);
    model.removeAt(0);
    EXPECT_EQ(shown(model), QStringList{"Ann/801/7"});

    model.selectedIndex = 0;
    model.selected = model.at(0);
    model.forgetSelectedContact();
    EXPECT_EQ(model.selectedIndex, 0);
    EXPECT_TRUE(model.selected.name.isEmpty() && model.selected.phone.isEmpty() && model.selected.id.isEmpty());
}

TEST(ContactsModel, TheDeletedContactsRow)
{
    struct Case {
        const char* what;
        int selected;
        QString id;
        int row;
    };
    // Top to bottom: Cy 9, Bob 8, Ann 7, Dup 7.
    const Case cases[] = {
        {"the selected row carries the id", 1, "8", 1},
        {"a rebuild moved it: the first row with the id", 0, "8", 1},
        {"the selected row is the second with the id", 3, "7", 3},
        {"the selection lies past the end", 9, "7", 2},
        {"no selection", -1, "9", 0},
        {"no row carries it", 1, "42", -1},
    };
    ContactsModel model;
    model.setReply(u"Dup:804::7,Ann:801::7,Bob:802::8,Cy:803::9");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.selectedIndex = c.selected;
        EXPECT_EQ(model.indexOfSelected(c.id), c.row);
    }
}
