/*
 * Gives a test its own temporary working directory, deployment file and data home, and puts the
 * process back as it was when the test ends. The constructor enters the folder, saves and
 * redirects the two environment variables, then writes the first deployment file. Keys are held in
 * an ordered list; the setters change that list and pass it to writeDeployment(), which rewrites
 * the whole file and reloads it. The working directory and the environment belong to the whole
 * process, so objects with overlapping lifetimes must be destroyed in reverse order of creation.
 * The fixture at the end adds a stub HTTP server made on demand.
 */
#include "work_folder.h"

#include "deployment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace corvid::testkit {
namespace {

const char* const endpointKeys[] = {
    "account_api", "message_server", "mobile_site", "user_center",
    "payment_site", "official_site", "info_site", "location_service",
};

// An unset variable gives nullopt and one set to nothing gives an empty array, so
// restoreVariable() can tell the two apart.
std::optional<QByteArray> saveVariable(const char* name)
{
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
}

void restoreVariable(const char* name, const std::optional<QByteArray>& value)
{
    if (value) qputenv(name, *value);
    else qunsetenv(name);
}

} // namespace

WorkFolder::WorkFolder() : m_dir(QDir::tempPath() + QStringLiteral("/corvid-test-XXXXXX"))
{
    if (!m_dir.isValid()) {
        std::fprintf(stderr, "WorkFolder: cannot create a temporary folder\n");
        std::abort();
    }
    char cwd[PATH_MAX];
    // If getcwd fails, m_oldCwd stays empty and the destructor skips the way back.
    if (::getcwd(cwd, sizeof cwd)) m_oldCwd = cwd;
    if (::chdir(QFile::encodeName(m_dir.path()).constData()) != 0) {
        std::fprintf(stderr, "WorkFolder: chdir: %s\n", std::strerror(errno));
        std::abort();
    }

    m_oldDeployment = saveVariable("CORVID_DEPLOYMENT");
    m_oldXdgDataHome = saveVariable("XDG_DATA_HOME");
    QDir(m_dir.path()).mkpath(QStringLiteral("xdg-data"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("xdg-data"))));
    // Must be set before writeDeployment() below, because that ends in reloadDeployment().
    qputenv("CORVID_DEPLOYMENT", QFile::encodeName(deploymentFile()));
    m_deployment = {{QStringLiteral("http_timeout_s"), QStringLiteral("10")}};
    writeDeployment();
}

WorkFolder::~WorkFolder()
{
    // Leave the folder first: m_dir is destroyed after this body and removes it.
    if (!m_oldCwd.isEmpty() && ::chdir(m_oldCwd.constData()) != 0)
        std::fprintf(stderr, "WorkFolder: cannot go back to %s\n", m_oldCwd.constData());
    restoreVariable("CORVID_DEPLOYMENT", m_oldDeployment);
    restoreVariable("XDG_DATA_HOME", m_oldXdgDataHome);
    // Comes after both variables are restored, so the reload runs with the caller's environment.
    reloadDeployment();
    // QTemporaryDir removes the folder.
}

QString WorkFolder::path() const
{
    return m_dir.path();
}

QString WorkFolder::filePath(const QString& relative) const
{
    return m_dir.filePath(relative);
}

QString WorkFolder::deploymentFile() const
{
    return m_dir.filePath(QStringLiteral("deployment.conf"));
}

void WorkFolder::writeDeployment()
{
    QByteArray text = "# written by the test kit\n";
    // One key=value line per pair, in list order: the initial list gives http_timeout_s=10 after
    // the heading line.
    for (const auto& [key, value] : m_deployment) text += key.toUtf8() + '=' + value.toUtf8() + '\n';
    QFile file(deploymentFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        std::fprintf(stderr, "WorkFolder: cannot write the deployment file\n");
        std::abort();
    }
    // QFile buffers its writes, so the file must be closed before the reload can read all of it.
    file.close();
    reloadDeployment();
}

void WorkFolder::setDeploymentValue(const QString& key, const QString& value)
{
    // An existing key keeps its place in the file; a new one goes to the end.
    for (auto& item : m_deployment) {
        if (item.first == key) {
            item.second = value;
            writeDeployment();
            return;
        }
    }
    m_deployment.append({key, value});
    writeDeployment();
}

void WorkFolder::removeDeploymentValue(const QString& key)
{
    // The file is rewritten and reloaded even when no pair has this key.
    m_deployment.removeIf([&](const QPair<QString, QString>& item) { return item.first == key; });
    writeDeployment();
}

void WorkFolder::writeDeploymentText(const QByteArray& bytes)
{
    // Forgets the known pairs, including the initial http_timeout_s, so the next setter writes a
    // file without them and without these raw bytes.
    m_deployment.clear();
    QFile file(deploymentFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "WorkFolder: cannot write the deployment file\n");
        std::abort();
    }
    file.close();
    reloadDeployment();
}

void WorkFolder::pointEndpointsAt(const QString& baseUrl)
{
    for (const char* key : endpointKeys) {
        const QString name = QString::fromLatin1(key);
        bool found = false;
        for (auto& item : m_deployment) {
            if (item.first == name) {
                item.second = baseUrl;
                found = true;
            }
        }
        if (!found) m_deployment.append({name, baseUrl});
    }
    // One write after the loop, so eight changed endpoints cost a single reload.
    writeDeployment();
}

void WorkFolder::setHttpTimeout(int seconds)
{
    setDeploymentValue(QStringLiteral("http_timeout_s"), QString::number(seconds));
}

void WorkFolder::setHttpMaxBody(qint64 bytes)
{
    setDeploymentValue(QStringLiteral("http_max_body"), QString::number(bytes));
}

void WorkFolder::makeDataFolder()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("OVPhone"));
}

QByteArray WorkFolder::settingsBytes() const
{
    return readFile(QStringLiteral("OVPhone/config.conf"));
}

void WorkFolder::writeSettingsBytes(const QByteArray& bytes)
{
    writeFile(QStringLiteral("OVPhone/config.conf"), bytes);
}

bool WorkFolder::writeFile(const QString& relative, const QByteArray& bytes)
{
    const QString full = filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes) == bytes.size();
}

QByteArray WorkFolder::readFile(const QString& relative) const
{
    QFile file(filePath(relative));
    // A missing file and an empty one both give an empty array; exists() tells them apart.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

bool WorkFolder::exists(const QString& relative) const
{
    return QFileInfo::exists(filePath(relative));
}

QStringList WorkFolder::entries(const QString& relative) const
{
    QDir dir(relative.isEmpty() ? path() : filePath(relative));
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDir::Name);
}

WorkFolderTest::~WorkFolderTest()
{
    // The server goes first, while the folder and the recorders still exist.
    m_server.reset();
}

StubHttpServer& WorkFolderTest::server()
{
    // Endpoints are redirected only when the server is created. A later call returns the same
    // server and leaves the endpoints where useStubServer() may have pointed them.
    if (!m_server) {
        m_server = std::make_unique<StubHttpServer>();
        work.pointEndpointsAt(m_server->baseUrl());
    }
    return *m_server;
}

void WorkFolderTest::useStubServer(const StubHttpServer& stub)
{
    work.pointEndpointsAt(stub.baseUrl());
}

} // namespace corvid::testkit
