#pragma once
// Threads: interface thread only.
//
// The address book as the phone window's list "Maillist" shows it: the
// contacts in list order, and the selected contact. No widgets: the phone
// window builds one row per contact, in this order, and copies a selected
// row's texts into the selection.
#include <QString>
#include <QStringView>

#include <vector>

namespace corvid {

// One contact of the list; the short number of the reply is not kept.
struct Contact {
    QString name;  // "user_text"
    QString phone; // "phoneText_Number", the number that is called
    QString id;    // "cornetID", the server's id, sent when deleting or editing
};

class ContactsModel {
public:
    // Replaces the contacts with those of one reply of
    // "/pcphone/getContacts.php" (phone/contact_reply.h), in the order the
    // list shows them: the reply's last record first. Records without a
    // phone are left out. The selection stays as it was.
    void setReply(QStringView reply);
    // Puts one contact on top of the list; false (nothing changes) when its
    // phone is empty.
    bool addOnTop(const Contact& contact);
    // Takes the contact at index out of the list (those below move up);
    // an index out of range changes nothing.
    void removeAt(int index);

    int count() const { return static_cast<int>(m_contacts.size()); }
    // Only for 0 <= index < count().
    const Contact& at(int index) const { return m_contacts[static_cast<size_t>(index)]; }
    const std::vector<Contact>& contacts() const { return m_contacts; }

    // The list index of the contact with this id that the user selected: the
    // selected index while the contact there still carries the id (a rebuild
    // may have put another one there), otherwise the first contact with the
    // id; -1 when no contact has it.
    int indexOfSelected(const QString& id) const;
    // The selection texts are cleared (as after a delete); the index stays.
    void forgetSelectedContact();

    int selectedIndex = -1; // list index of the selected row; -1 before any selection
    Contact selected;       // the selected row's texts as they were when it was selected

private:
    std::vector<Contact> m_contacts; // in list order, top first
};

} // namespace corvid
