#pragma once
// The service's contact list reply: records "name:phone:shortNumber:id"
// separated by ",", in the order the list shows them last to first.
#include <QStringView>

#include <vector>

namespace corvid {

// One record of the reply; the fields are views into the reply text.
struct ContactRecord {
    QStringView name;
    QStringView phone;
    QStringView shortNumber;
    QStringView id;
};

// Splits a record at its first three colons. A field whose colon is missing
// stays empty and the rest of the record becomes the id, so "a:b" is the
// name a with the id b and a record without a colon is an id alone; the id
// keeps any further colons ("a:b:c:d:e" has the id "d:e").
ContactRecord splitContactRecord(QStringView record);

// The non-empty records of the reply in reply order. The records refer to
// reply, which must outlive them.
std::vector<ContactRecord> splitContactReply(QStringView reply);

} // namespace corvid
