#pragma once
// The automation channel: lets a test program on the same machine drive this
// process's windows as a user would, for end-to-end tests that run several
// client processes.
//
// It is off unless the environment variable CORVID_AUTOMATION names a socket
// path. The socket must lie directly in the process's private runtime folder
// (the single-instance socket's folder, see local_socket.h); a path
// elsewhere, a name with other characters than letters, digits, ".", "_" and
// "-", an existing file that is not a socket, or a socket that someone still
// listens on is refused. The socket is owner-only.
//
// Protocol: one JSON object per line each way. Every request has "op"; every
// reply has "ok" (and "error" with the reason when false).
//
//   {"op":"ping"}                               -> {"ok":true,"pid":N}
//   {"op":"windows"}                            -> {"ok":true,"windows":[{"class","title","shown","active","minimized"}]}
//   {"op":"control","window":C,"name":N}        -> {"ok":true,"class","text","visible","enabled","bkimage","selected"}
//   {"op":"rows","window":C,"name":LIST}        -> {"ok":true,"rows":[{"visible":b,"texts":[...],"images":[...]}]}
//   {"op":"boxes"}                              -> {"ok":true,"boxes":[{"caption","text","buttons":[...]}]}
//   {"op":"click","window":C,"name":N}          -> {"ok":true}
//   {"op":"type","window":C,"name":N,"text":T,"replace":true}
//   {"op":"selectRow","window":C,"name":LIST,"index":I}
//   {"op":"answer","button":B,"text":T}         (a button of the newest message box, or of
//                                               the newest one with the text T when given)
//   {"op":"probe","name":P}                    -> {"ok":true,"value":V}  (a value the program offers
//                                               with addProbe, e.g. its SIP registration state)
//   {"op":"quit"}
//
// A window is named by its window class; with several of a class the newest
// shown one is taken. Acting requests ("click", "type", "selectRow",
// "answer", "quit") are checked at once and then carried out on the
// interface thread right after the reply, as real mouse and key events on
// the control's widget; so an action that opens a modal message box does not
// hold up the channel, and the box can be read and answered through it.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace corvid {

class AutomationServer : public QObject {
public:
    // quit: what "quit" runs (after its reply is sent).
    explicit AutomationServer(std::function<void()> quit, QObject* parent = nullptr);
    ~AutomationServer() override;

    // Listens at path; false (with the reason in *error) when the path is refused.
    bool listen(const QString& path, QString* error);
    QString path() const;

    // Offers a value to read by name ("probe"); read on the interface thread.
    void addProbe(const QString& name, std::function<QString()> read);

    // Answers one request line (without its newline); acting requests are
    // queued for the interface thread.
    QByteArray handle(const QByteArray& line);

    // Longest request line accepted; a longer one gets an error and the
    // connection is closed.
    static constexpr int maxLineBytes = 64 * 1024;

private:
    void onConnection();
    void onReadable(QLocalSocket* socket);

    std::function<void()> m_quit;
    std::unique_ptr<QLocalServer> m_server;
    QHash<QLocalSocket*, QByteArray> m_pending;
    QHash<QString, std::function<QString()>> m_probes;
};

// Why the path cannot be the automation socket; "" when it can.
QString automationPathProblem(const QString& path);

// When CORVID_AUTOMATION is set, starts the channel there and returns it
// (owned by parent); a refused path is reported on standard error and gives
// nullptr. Without the variable, nullptr and nothing happens.
AutomationServer* startAutomationFromEnvironment(std::function<void()> quit, QObject* parent);

} // namespace corvid
