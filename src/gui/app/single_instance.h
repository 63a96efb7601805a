// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One running copy per Netvane home: a lock file in the home, plus a local
// socket through which a second copy asks the running one to come to the
// front. A refused copy only reads the lock file; it creates, changes and
// removes nothing in the home.
#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "base/home_lock.h"

class QLocalServer;

namespace nv {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(const std::string& home, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this is the only copy: the lock is held and the socket
  // listens. A lock left by a copy that died (or empty, or garbage) is
  // taken over. When false, Refusal() says why and RefusalText() what to
  // tell the user.
  bool Acquire();
  HomeLockResult Refusal() const { return refusal_; }
  std::string RefusalText() const;
  // After Acquire: the lock that was taken over and why, for the log ("" when none).
  std::string TakeOverNote() const;
  bool Held() const { return held_; }
  // Releases the lock (end of the run).
  void Release();

  // From a refused copy: asks the running copy to come to the front.
  // Best effort; false when it did not answer.
  bool AskRunningCopyToRaise();
  // From a refused copy started on a capture file: asks the running copy to open it (and come
  // to the front). True when the running copy took the request.
  bool AskRunningCopyToOpen(const std::string& path);

  // The socket name for a home (per user and home).
  static QString ServerName(const std::string& home);

 signals:
  void RaiseRequested();
  void OpenRequested(const QString& path);

 private:
  void OnConnection();
  bool Send(const QByteArray& request, bool want_answer);

  std::string home_;
  std::unique_ptr<HomeLock> lock_;
  HomeLockResult refusal_ = HomeLockResult::kHeld;
  QLocalServer* server_ = nullptr;
  bool held_ = false;
};

}  // namespace nv
