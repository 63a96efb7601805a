// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Libraries that record every call the dialogs make, message boxes answered
// from a queue, and small helpers to drive a grid cell editor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/strings.h"
#include "gui/refdata/reference_dialog.h"
#include "gui/widgets/message_box.h"
#include "refdata/reference_table.h"
#include "refdb/rdm.h"

namespace nv::testing {

inline void Flush() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// True when another thread cannot take the mutex: the caller holds it.
inline bool HeldByCaller(std::mutex& mu) {
  return std::async(std::launch::async, [&mu] {
           if (!mu.try_lock()) return true;
           mu.unlock();
           return false;
         }).get();
}

inline Host MakeHost(uint32_t id, std::initializer_list<uint8_t> mac, std::initializer_list<uint8_t> ip,
                     const char* name, uint8_t flag = 0) {
  Host h{};
  std::memcpy(h.lib, &id, 4);
  std::copy(mac.begin(), mac.end(), h.mac);
  std::copy(ip.begin(), ip.end(), h.ip);
  std::strncpy(h.name, name, sizeof h.name - 1);
  h.flag = flag;
  return h;
}

inline ServicePort MakePort(uint32_t port, const char* name, const char* desc = "") {
  ServicePort p{};
  p.port = port;
  std::strncpy(p.name, name, sizeof p.name - 1);
  std::strncpy(p.description, desc, sizeof p.description - 1);
  return p;
}


class FakeBook : public AddressBookCalls {
 public:
  std::mutex& Mutex() override { return mu; }
  int GetHost(Host* buffer, unsigned& count) override {
    calls.push_back(buffer ? "read" : "count");
    held.push_back(HeldByCaller(mu));
    if (!buffer) {
      count = static_cast<unsigned>(records.size());
      return 0;
    }
    count = std::min<unsigned>(count, static_cast<unsigned>(records.size()));
    std::copy(records.begin(), records.begin() + count, buffer);
    return 0;
  }
  int DeleteHost(const Host& h) override {
    calls.push_back("delete " + HostCells(h)[0]);
    held.push_back(HeldByCaller(mu));
    return 0;
  }
  int UpdateHost(const Host& h) override {
    auto c = HostCells(h);
    uint32_t id;
    std::memcpy(&id, h.lib, 4);
    calls.push_back("update #" + std::to_string(id) + " " + c[0] + " " + c[1] + " " + c[2]);
    held.push_back(HeldByCaller(mu));
    return 0;
  }
  int AddHost(const uint8_t* mac, uint32_t ip, const std::string& name, Host* other) override {
    Host h{};
    std::memcpy(h.mac, mac, 6);
    IpToBytes(ip, h.ip);
    auto c = HostCells(h);
    calls.push_back("add " + c[0] + " " + c[1] + " " + name);
    held.push_back(HeldByCaller(mu));
    if (add_result == kRdmIpConflict && other) *other = holder;
    return add_result;
  }
  int AddHost6(const uint8_t* mac, const uint8_t ip6[16], const std::string& name) override {
    Host h{};
    std::memcpy(h.mac, mac, 6);
    std::memcpy(h.ip6, ip6, 16);
    auto c = HostCells(h);
    calls.push_back("add6 " + c[0] + " " + c[1] + " " + name);
    held.push_back(HeldByCaller(mu));
    return 0;
  }
  // The calls that change the book.
  std::vector<std::string> Writes() const {
    std::vector<std::string> w;
    for (auto& c : calls)
      if (c != "count" && c != "read") w.push_back(c);
    return w;
  }

  std::mutex mu;
  std::vector<Host> records;
  std::vector<std::string> calls;
  std::vector<bool> held;
  int add_result = 0;
  Host holder{};
};

class FakePorts : public ServicePortCalls {
 public:
  std::mutex& Mutex() override { return mu; }
  int GetService(ServicePort* buffer, unsigned& count) override {
    calls.push_back(buffer ? "read" : "count");
    held.push_back(HeldByCaller(mu));
    if (!buffer) {
      count = static_cast<unsigned>(records.size());
      return 0;
    }
    count = std::min<unsigned>(count, static_cast<unsigned>(records.size()));
    std::copy(records.begin(), records.begin() + count, buffer);
    return 0;
  }
  int DeleteService(const ServicePort& p) override { return Note("delete", p); }
  int UpdateService(const ServicePort& p) override { return Note("update", p); }
  int AddService(const ServicePort& p) override { return Note("add", p); }
  std::vector<std::string> Writes() const {
    std::vector<std::string> w;
    for (auto& c : calls)
      if (c != "count" && c != "read") w.push_back(c);
    return w;
  }

  std::mutex mu;
  std::vector<ServicePort> records;
  std::vector<std::string> calls;
  std::vector<bool> held;
  std::vector<ServicePort> written;

 private:
  int Note(const char* what, const ServicePort& p) {
    auto c = ServiceCells(p);
    calls.push_back(std::string(what) + " " + c[0] + " " + c[1] + " " + c[2]);
    held.push_back(HeldByCaller(mu));
    written.push_back(p);
    return 0;
  }
};

// Message boxes recorded and answered from a queue (Yes, or OK, when empty).
class MessageRecorder {
 public:
  MessageRecorder() {
    SetMessageHandler([this](const QString& text, MsgIcon icon, QMessageBox::StandardButtons buttons) {
      shown.push_back({text, icon});
      if (!answers.empty()) {
        auto a = answers.front();
        answers.pop_front();
        return a;
      }
      return (buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
  }
  ~MessageRecorder() { SetMessageHandler({}); }
  bool Shown(unsigned id) const {
    const QString t = QString::fromStdString(Str(id));
    for (auto& m : shown)
      if (m.first == t || m.first.startsWith(t + '\n')) return true;
    return false;
  }
  std::vector<std::pair<QString, MsgIcon>> shown;
  std::deque<QMessageBox::StandardButton> answers;
};

// Types `text` into the cell (model row, column) of the dialog's grid and
// presses Enter, as a user would.
inline void TypeIntoCell(ReferenceGrid* grid, int row, int col, const QString& text) {
  const QModelIndex idx = grid->model()->index(row, col);
  if (!grid->Editing() || grid->EditingIndex() != idx) {
    grid->setCurrentIndex(idx);
    grid->edit(idx);
  }
  auto* line = qobject_cast<QLineEdit*>(grid->Editor());
  ASSERT_NE(line, nullptr);
  line->setText(text);
  QTest::keyClick(line, Qt::Key_Return);
  Flush();
}

}  // namespace nv::testing
