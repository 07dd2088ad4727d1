#pragma once
// A fresh temporary working folder per test.
//
// WorkFolder (plain RAII, usable inside any fixture):
//   - creates a temporary folder and makes it the working directory, so the
//     data folder "OVPhone" and everything relative lands there;
//   - writes its own deployment file there, points CORVID_DEPLOYMENT at it
//     and calls reloadDeployment(); the file starts with http_timeout_s=10 so
//     a forgotten server fails a test quickly, every other key at its default;
//   - points XDG_DATA_HOME inside it, so the password key is private to the test;
//   - on destruction restores the working directory and both variables,
//     reloads the deployment and removes the folder.
//
// WorkFolderTest (GoogleTest fixture) owns a WorkFolder, a recording
// message-box presenter and a recording sound player (so no test can ever
// block on a real box), and on request a stub HTTP server that every
// endpoint kind points at.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "recorders.h"
#include "stub_http_server.h"

namespace corvid::testkit {

class WorkFolder {
public:
    WorkFolder();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // Absolute path of the folder (the working directory while this lives).
    QString path() const;
    // Absolute path of a file inside it.
    QString filePath(const QString& relative) const;
    // The deployment file in use.
    QString deploymentFile() const;

    // Sets one key of the deployment file, rewrites it and reloads.
    void setDeploymentValue(const QString& key, const QString& value);
    void removeDeploymentValue(const QString& key);
    // Replaces the whole deployment file with raw bytes and reloads
    // (later setDeploymentValue calls start again from the keys set through it).
    void writeDeploymentText(const QByteArray& bytes);
    // Every endpoint kind ("account_api", "message_server", "mobile_site",
    // "user_center", "payment_site", "official_site", "info_site",
    // "location_service") set to baseUrl.
    void pointEndpointsAt(const QString& baseUrl);
    void setHttpTimeout(int seconds);
    void setHttpMaxBody(qint64 bytes);

    // Creates "OVPhone" in the folder.
    void makeDataFolder();
    // Raw bytes of the settings file "OVPhone/config.conf" (empty when missing).
    QByteArray settingsBytes() const;
    // Writes the settings file's raw bytes (creating "OVPhone").
    void writeSettingsBytes(const QByteArray& bytes);

    // Raw file helpers relative to the folder; writeFile creates parent folders.
    bool writeFile(const QString& relative, const QByteArray& bytes);
    QByteArray readFile(const QString& relative) const;
    bool exists(const QString& relative) const;
    // Names of the entries of a sub-folder ("" for the folder itself), sorted.
    QStringList entries(const QString& relative = {}) const;

private:
    void writeDeployment();

    QTemporaryDir m_dir;
    QByteArray m_oldCwd;
    std::optional<QByteArray> m_oldDeployment;
    std::optional<QByteArray> m_oldXdgDataHome;
    QList<QPair<QString, QString>> m_deployment; // in writing order
};

class WorkFolderTest : public ::testing::Test {
protected:
    WorkFolderTest() = default;
    ~WorkFolderTest() override;

    // A stub server, created on first use, with every endpoint pointed at it.
    StubHttpServer& server();
    // Points every endpoint kind at another server.
    void useStubServer(const StubHttpServer& stub);

    WorkFolder work;
    RecordingMessageBoxes boxes;
    RecordingSoundPlayer sounds;

private:
    std::unique_ptr<StubHttpServer> m_server;
};

} // namespace corvid::testkit
