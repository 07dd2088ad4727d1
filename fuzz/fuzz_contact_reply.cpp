// The service's contact list reply, decoded as the transport decodes it
// (UTF-8 up to the first zero byte), split into records.
#include <cstdlib>

#include "contact_reply.h"
#include "fuzz_support.h"

using namespace corvid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = fuzz::bytesOf(data, size);
    const qsizetype end = bytes.indexOf('\0');
    if (end >= 0) bytes.truncate(end);
    const QString reply = QString::fromUtf8(bytes);
    const std::vector<ContactRecord> records = splitContactReply(reply);
    qsizetype total = 0;
    for (const ContactRecord& record : records) {
        // Every field lies inside the reply.
        for (QStringView field : {record.name, record.phone, record.shortNumber, record.id}) {
            if (!field.isEmpty()
                && (field.data() < reply.constData() || field.data() + field.size() > reply.constData() + reply.size())) {
                fprintf(stderr, "a field outside the reply\n");
                std::abort();
            }
            total += field.size();
        }
    }
    if (total > reply.size()) std::abort();
    return 0;
}
