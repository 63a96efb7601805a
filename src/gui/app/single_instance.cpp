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
      // Only the one request is understood; anything else is ignored.
      if (s->canReadLine() && s->readLine(64) == kRaiseRequest) emit RaiseRequested();
      s->disconnectFromServer();
    });
  }
}

bool SingleInstance::AskRunningCopyToRaise() {
  QLocalSocket s;
  s.connectToServer(ServerName(home_));
  if (!s.waitForConnected(1000)) return false;
  s.write(kRaiseRequest);
  bool ok = s.waitForBytesWritten(1000);
  s.disconnectFromServer();
  if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(500);
  return ok;
}

}  // namespace nv
