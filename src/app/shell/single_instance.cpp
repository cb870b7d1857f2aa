/*
 * Uses a local socket to decide whether this process is the first instance. claim() first tries to
 * reach a listener at the path and hand it the show request; only when that fails does it remove
 * the socket and listen there itself. The server then lives as long as this object and answers
 * requests from the event loop of its thread.
 */
#include "app/shell/single_instance.h"

#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace tarn::app {

namespace {

constexpr int answerWait = 1000; // ms; a running instance answers at once
constexpr const char* showRequest = "show\n";

// True when a running instance took the request.
bool askToShow(const std::string& path)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(answerWait)) {
        return false;
    }
    socket.write(showRequest);
    // True means the request was handed over for sending, not that the other instance has shown
    // its window.
    return socket.waitForBytesWritten(answerWait);
}

} // namespace

SingleInstance::SingleInstance(std::string path) : socketPath(path.empty() ? defaultSocketPath() : std::move(path)) {}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::defaultSocketPath()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists()) {
        // The runtime folder already belongs to one user; the shared temp folder below needs the
        // user id in the name to keep users apart.
        return runtime.toStdString() + "/tarn-display.socket";
    }
    return QDir::tempPath().toStdString() + "/tarn-display-" + std::to_string(getuid()) + ".socket";
}

SingleInstance::Role SingleInstance::claim(std::function<void()> onShowRequest)
{
    // Must come before removeServer(), which would otherwise take the socket away from a live
    // instance.
    if (askToShow(socketPath)) {
        return Role::other;
    }
    // Nobody answers: a socket left by a program that crashed is removed.
    QLocalServer::removeServer(QString::fromStdString(socketPath));
    server = std::make_unique<QLocalServer>();
    // Limits the socket to the same user; it takes effect only when set before listen().
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(QString::fromStdString(socketPath))) {
        // Another start won the race, or the folder is not ours: run without the guard.
        server.reset();
        // Asks again because a rival start may be listening by now. If nobody answers, this
        // process is `first` without a server, and onShowRequest does not run for later starts.
        return askToShow(socketPath) ? Role::other : Role::first;
    }
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(),
                     [server = server.get(), onShowRequest = std::move(onShowRequest)] {
                         // One signal may stand for several waiting connections, so the queue is
                         // emptied each time.
                         while (auto* connection = server->nextPendingConnection()) {
                             QObject::connect(connection, &QLocalSocket::readyRead, connection,
                                              [connection, onShowRequest] {
                                                  if (connection->readAll().contains("show")) {
                                                      onShowRequest();
                                                  }
                                                  connection->disconnectFromServer();
                                              });
                             // Frees each connection once it closes instead of keeping it until
                             // the server goes.
                             QObject::connect(connection, &QLocalSocket::disconnected, connection,
                                              &QObject::deleteLater);
                         }
                     });
    return Role::first;
}

} // namespace tarn::app
