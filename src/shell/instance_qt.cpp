// One program per user: the first launch holds a lock and listens on a local
// socket; a later launch hands itself over there and ends.
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>

#include "platform/app_dirs.hpp"
#include "platform/foreground.hpp"
#include "shell_qt.hpp"

namespace qh {

namespace {

constexpr int connect_attempts = 50;  // the first launch may still be starting
constexpr int wait_ms = 2000;

void hand_over(const QString& name, const QStringList& args) {
  allow_foreground_handover();
  QLocalSocket socket;
  for (int i = 0; i < connect_attempts; ++i) {
    socket.connectToServer(name);
    if (socket.waitForConnected(wait_ms)) break;
    QThread::msleep(100);
  }
  if (socket.state() != QLocalSocket::ConnectedState) return;
  QJsonObject message{{"args", QJsonArray::fromStringList(args)}, {"cwd", QDir::currentPath()}};
  socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
  socket.waitForBytesWritten(wait_ms);
  // The running program answers once its window is up.
  socket.waitForReadyRead(wait_ms);
  socket.disconnectFromServer();
}

}  // namespace

SingleInstance::Outcome SingleInstance::claim(const std::filesystem::path& data_dir, const QStringList& args,
                                              std::unique_ptr<SingleInstance>& out) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  const auto dir = instance_dir(data_dir);
  if (!dir) {
    // Without a private folder there is nowhere safe to meet: run alone.
    out = std::move(self);
    return Outcome::primary;
  }
  const QString name = QString::fromStdString(instance_socket_name(*dir));
  const auto lock_file = *dir / "com.quillhaven.app.lock";
  auto lock = InstanceLock::acquire(lock_file);
  if (lock && !lock->has_value()) {
    hand_over(name, args);
    return Outcome::handed_over;
  }
  if (!lock) {
    // The lock cannot be taken at all: run alone and leave any socket be.
    out = std::move(self);
    return Outcome::primary;
  }
  self->lock_ = std::move(**lock);
  self->lock_file_ = lock_file;
  self->socket_name_ = name;
  self->server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&self->server_, &QLocalServer::newConnection, self.get(), [s = self.get()] { s->accept(); });
  self->listen();
  out = std::move(self);
  return Outcome::primary;
}

void SingleInstance::listen() {
  if (socket_name_.isEmpty() || server_.isListening()) return;
  // Holding the lock, a socket left by a crashed run can safely go.
  QLocalServer::removeServer(socket_name_);
  server_.listen(socket_name_);
}

void SingleInstance::stop_listening() { server_.close(); }

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto serve = [this, socket] {
      if (!socket->canReadLine()) return;
      // The second launch's arguments and folder are not used.
      socket->readAll();
      if (on_second_) on_second_();
      socket->write("ok\n");
      socket->flush();
      socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, serve);
    serve();
  }
}

void SingleInstance::release() {
  stop_listening();
  release_lock();
}

void SingleInstance::release_lock() {
  std::lock_guard guard(lock_mutex_);
  lock_.reset();
}

bool SingleInstance::retake_lock() {
  std::lock_guard guard(lock_mutex_);
  if (lock_file_.empty()) return false;
  if (lock_) return true;
  auto lock = InstanceLock::acquire(lock_file_);
  if (!lock || !lock->has_value()) return false;
  lock_ = std::move(**lock);
  return true;
}

}  // namespace qh
