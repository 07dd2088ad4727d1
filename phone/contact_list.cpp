// The contact list of the phone window ("Maillist" on the contacts page).
#include "account_service.h"
#include "deployment.h"
#include "ovui.h"

namespace corvid {

void OVUI::updateContacts(const QString& reply)
{
    if (!reply.isEmpty()) {
        // Building the rows of "Maillist" from a reply comes with the
        // contact list itself (addContactRow and the row skin).
        return;
    }
    Query query;
    query.add(QStringLiteral("uid"), m_uid).add(QStringLiteral("sign"), m_uidSign);
    startWorkerTask(newWorkerTask(
        QStringLiteral("updateContactList"),
        requestUrl(deployment().mobileSite, QStringLiteral("/pcphone/getContacts.php"), query)));
}

} // namespace corvid
