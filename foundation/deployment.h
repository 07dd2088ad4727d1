#pragma once
// Per-deployment settings: deployment.conf next to the executable, or the
// file named by CORVID_DEPLOYMENT. Lines of key=value; "#" starts a comment.
// A missing file or a bad value keeps the built-in default for that key.
#include <QString>
#include <QStringList>

namespace corvid {

struct Deployment {
    QString accountApi = "http://127.0.0.1:8899";
    QString messageServer = "http://127.0.0.1:8899";
    QString mobileSite = "http://127.0.0.1:8898";
    QString userCenter = "http://127.0.0.1:8898";
    QString paymentSite = "http://127.0.0.1:8898";
    QString officialSite = "http://127.0.0.1:8898";
    QString infoSite = "http://127.0.0.1:8898";
    QString locationService = "http://127.0.0.1:8898";
    QString sipDomain = "127.0.0.1";
    int sipPort = 10090; // port of the identity and the registrar
    // SIP transport to the server: "udp", "tcp" or "tls" (lower case). With
    // tls, sip_port is the server's TLS port and media is always encrypted.
    QString sipTransport = "udp";
    // PEM file of the certificate authorities that https:// servers and the
    // SIP server over TLS are checked against; empty: the system's trust
    // store. A relative path is taken from the deployment file's folder.
    QString caFile;
    QString signSalt = "Corvid@2014";
    // Images of "a".."z", "A".."Z", "0".."9", in that order; its own inverse.
    QString scrambleTable = "nopqrstuvwxyzabcdefghijklmNOPQRSTUVWXYZABCDEFGHIJKLM5678901234";
    QString clientCode = "10000001";
    int httpTimeoutS = 30;
    qint64 httpMaxBody = 1024 * 1024;
    // Audio codec names in order of preference (as the engine names them,
    // any case). Names the engine does not know are skipped when it starts;
    // an empty list, or one without any known name, means this default.
    QStringList audioCodecs = {"opus", "G722", "PCMA", "PCMU"};
};

// Parses one file. Unknown keys are ignored; a value that is not valid for
// its key keeps the default and adds a line to problems (when given).
Deployment loadDeployment(const QString& path, QStringList* problems = nullptr);

// The file in use: $CORVID_DEPLOYMENT when set; else, for an installed
// program, /etc/corvid/deployment.conf when it exists; else deployment.conf in
// the asset folder (beside the executable in the build tree, share/corvid
// when installed).
QString deploymentPath();

// The same choice without the environment: `named` is $CORVID_DEPLOYMENT (or
// empty), `systemFile` the administrator's file of an installed program.
QString chooseDeploymentFile(const QString& named, const QString& assetFolder, bool installed,
                             const QString& systemFile);

// The process-wide settings, loaded on first use. A copy, so a reload on
// another thread never changes values under a running request.
Deployment deployment();
// Reloads from deploymentPath() (tests that change CORVID_DEPLOYMENT).
void reloadDeployment();

} // namespace corvid
