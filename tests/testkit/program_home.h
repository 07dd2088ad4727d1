#pragma once
// A home of its own for a corvid program a test starts as a process: the
// runtime, config, data and home folders in a temporary folder, and a
// deployment file with every endpoint at a stub server, which answers the
// message list the sign-in window asks for as it opens.
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include "stub_http_server.h"

namespace corvid::testkit {

class ProgramHome {
public:
    // `user` is the USER the program runs as (its single-instance lock is per user).
    explicit ProgramHome(const QString& user);

    // Whether the folders and the deployment file were made.
    bool valid() const { return m_valid; }
    QString path() const { return m_dir.path(); }
    // A sub-folder, made when missing (such as a working folder).
    QString folder(const QString& name) const;

    // The system's environment with USER, the XDG folders, HOME and the
    // deployment file set, and the offscreen platform.
    QProcessEnvironment environment() const { return m_env; }
    StubHttpServer& server() { return m_server; }

private:
    QTemporaryDir m_dir;
    StubHttpServer m_server;
    QProcessEnvironment m_env;
    bool m_valid = false;
};

} // namespace corvid::testkit
