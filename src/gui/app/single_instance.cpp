// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include "base/strings.h"

namespace nv {

namespace {
constexpr char kRaiseRequest[] = "raise\n";
// "open PATH\n", answered "ok\n"; PATH is absolute and UTF-8.
constexpr char kOpenRequest[] = "open ";
constexpr char kOpenAnswer[] = "ok\n";
constexpr qint64 kMaxRequest = 4096 + 8;
}

SingleInstance::SingleInstance(const std::string& home, QObject* parent) : QObject(parent), home_(home) {}

SingleInstance::~SingleInstance() { Release(); }

QString SingleInstance::ServerName(const std::string& home) {
  QByteArray h = QCryptographicHash::hash(QByteArray::fromStdString(home), QCryptographicHash::Sha1).toHex().left(16);
  return QStringLiteral("netvane-%1-%2").arg(getuid()).arg(QString::fromLatin1(h));
}

bool SingleInstance::Acquire() {
  if (held_) return true;
  lock_ = std::make_unique<HomeLock>(home_ + "/netvane.lock");
  refusal_ = lock_->Acquire();
  if (refusal_ != HomeLockResult::kHeld) return false;
  held_ = true;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = ServerName(home_);
  // We hold the lock, so a socket left behind is a dead copy's.
  QLocalServer::removeServer(name);
  if (server_->listen(name)) {
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
  }
  return true;
}

void SingleInstance::Release() {
  if (server_) {
    server_->close();
    delete server_;
    server_ = nullptr;
  }
  if (lock_) {
    lock_->Release();
    lock_.reset();
  }
  held_ = false;
}

std::string SingleInstance::RefusalText() const {
  return lock_ ? HomeLockMessage(*lock_, refusal_, home_) : std::string();
}

std::string SingleInstance::TakeOverNote() const {
  if (!lock_ || lock_->took_over().empty()) return "";
  return Format(Str(65406).c_str(), lock_->path().c_str(), lock_->took_over().c_str());
}

void SingleInstance::OnConnection() {
  while (QLocalSocket* s = server_->nextPendingConnection()) {
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QLocalSocket::readyRead, this, [this, s] {
      // A request is one line; anything else is ignored. The socket is this user's alone.
      if (!s->canReadLine()) {
        if (s->bytesAvailable() > kMaxRequest) s->disconnectFromServer();
        return;
      }
      const QByteArray line = s->readLine(kMaxRequest);
      if (line == kRaiseRequest) {
        emit RaiseRequested();
      } else if (line.startsWith(kOpenRequest) && line.endsWith('\n')) {
        const QString path = QString::fromUtf8(line.mid(int(sizeof kOpenRequest) - 1).chopped(1));
        if (path.startsWith(QLatin1Char('/'))) {
          s->write(kOpenAnswer);
          s->flush();
          emit RaiseRequested();
          emit OpenRequested(path);
        }
      }
      s->disconnectFromServer();
    });
  }
}

bool SingleInstance::AskRunningCopyToRaise() { return Send(kRaiseRequest, false); }

bool SingleInstance::AskRunningCopyToOpen(const std::string& path) {
  if (path.empty() || path.size() > 4096 || path.find('\n') != std::string::npos) return false;
  return Send(QByteArray(kOpenRequest) + QByteArray::fromStdString(path) + '\n', true);
}

bool SingleInstance::Send(const QByteArray& request, bool want_answer) {
  QLocalSocket s;
  s.connectToServer(ServerName(home_));
  if (!s.waitForConnected(1000)) return false;
  s.write(request);
  bool ok = s.waitForBytesWritten(1000);
  if (ok && want_answer) {
    while (ok && !s.canReadLine()) ok = s.waitForReadyRead(3000);
    ok = ok && s.readLine(16) == kOpenAnswer;
  }
  s.disconnectFromServer();
  if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(500);
  return ok;
}

}  // namespace nv
