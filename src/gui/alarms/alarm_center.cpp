// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/alarms/alarm_center.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <cstring>
#include <mutex>

#include "accounting/display_names.h"
#include "alarms/alarm_rules.h"
#include "alarms/alarm_sources.h"
#include "alarms/event_log.h"
#include "base/clock.h"
#include "gui/alarms/alarm_frame.h"
#include "gui/alarms/alarm_notifier.h"
#include "gui/alarms/alarm_view.h"
#include "gui/app/app_extensions.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/window_kinds.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"
#include "refdb/peerlist.h"
#include "gui/widgets/message_box.h"
#include "refdb/rdm_mutexes.h"

namespace nv {
namespace {

std::function<void()>& Beeper() {
  static std::function<void()> fn;
  return fn;
}

// Names the two addresses of a password alarm as the address book knows
// them (AddressDisplayBits 5, no MAC: nothing is synchronised).
AddressNamer PasswordNamer(CNetvaneApp& app) {
  DisplayNames* names = app.Names();
  if (!names) return nullptr;
  return [names](uint8_t family, const uint8_t* ip) {
    std::string plain = PlainAddressName(family, ip);
    char out[128];
    std::snprintf(out, sizeof out, "%s", plain.c_str());
    std::lock_guard n(NameMutex);
    std::lock_guard b(AddrBookMutex);
    names->IpName(family, ip, out, sizeof out, kAddrNetwork | kAddrHostName, nullptr);
    return std::string(out);
  };
}

}  // namespace

AlarmCenter::AlarmCenter(const std::string& path, QObject* parent)
    : QObject(parent), log_(std::make_unique<AlarmLog>(path)) {
  setObjectName(QStringLiteral("AlarmCenter"));
}

AlarmCenter::~AlarmCenter() { log_->FlushKept(); }

AlarmCenter* MainAlarmCenter(CNetvaneApp& app) {
  CMainFrame* mf = app.MainFrame();
  if (!mf) return nullptr;
  if (auto* c = mf->findChild<AlarmCenter*>(QString(), Qt::FindDirectChildrenOnly)) return c;
  // Not at the end of the run: what would use it is going away.
  if (mf->Closed()) return nullptr;
  return new AlarmCenter(app.home() + "/" + kEventLogName, mf);
}

CAlarmView* OpenAlarmView(CNetvaneApp& app) {
  WindowKind* kind = app.Kind(kKindAlarmLog);
  CWindowDoc* doc = kind ? kind->FirstDocumentWithView() : nullptr;
  if (!doc) return nullptr;
  for (CWindowView* v : doc->Views())
    if (auto* view = dynamic_cast<CAlarmView*>(v)) return view;
  return nullptr;
}

void AddAlarmToLog(CNetvaneApp& app, const AlarmRecord& record) {
  AlarmCenter* center = MainAlarmCenter(app);
  if (!center) return;
  AlarmLog& log = center->log();
  const AlarmLog::AddResult res = log.Add(record);
  CMainFrame* mf = app.MainFrame();

  // The view reads a written record from the file; one that could not be
  // written comes with the message itself.
  auto tell = [&](CAlarmView* view) {
    if (res.written)
      SendNotifyMsg(view, Msg::DataChange, res.index, 0);
    else
      SendNotifyMsg(view, Msg::DataChange, 0, reinterpret_cast<intptr_t>(&record));
  };
  CAlarmView* view = OpenAlarmView(app);
  if (app.settings.AutoAlarm) {
    // The Alarm Log comes to the top; the window the user works in keeps
    // the keyboard focus unless the Preferences ask for the focus too.
    const bool focus = app.settings.AlarmFocus != 0;
    QPointer<QMdiSubWindow> working = mf->Workspace()->currentSubWindow();
    QPointer<QWidget> had_focus = QApplication::focusWidget();
    auto bring_up = [&](QWidget* frame) {
      if (focus || !working || working->widget() == frame) {
        mf->ActivateFrame(frame);
        return;
      }
      mf->RaiseFrame(frame);
      if (mf->Workspace()->currentSubWindow() != working) mf->Workspace()->setActiveSubWindow(working);
      if (had_focus) had_focus->setFocus();
    };
    if (view) {
      if (QWidget* frame = view->GetDocument() ? view->GetDocument()->Frame() : nullptr) bring_up(frame);
      tell(view);
    } else {
      // A new window loads the whole file (and what is kept) itself.
      bool created = false;
      if (QWidget* f = app.OpenTaskWindow(kKindAlarmLog, true, app.TaskTitle(6), &created)) {
        app.TaskWindowSlot[6] = f;
        bring_up(f);
      }
    }
  } else {
    if (view) tell(view);
    if (res.written && AddAlarmWarns(false, res.index)) ShowMessageId(mf, 64088, MsgIcon::kExclamation);
  }
  if (AlarmNotifier* n = MainAlarmNotifier(app)) n->Take(record);
  if (res.tell_user)
    ShowMessage(mf, QString::fromStdString(AlarmWriteFailureText(log.path(), res.error)), MsgIcon::kExclamation);
}

void TakePasswordRecords(CNetvaneApp& app, const uint8_t* buffer, size_t size) {
  // One time for the whole batch.
  PasswordAlarmBatch batch = PasswordAlarmsFromBuffer(buffer, size, StampNow(), PasswordNamer(app));
  for (const AlarmRecord& a : batch.alarms) AddAlarm(app, a);
  if (batch.beep) AlarmBeep();
}

void TakeDuplicateAddress(CNetvaneApp& app, const uint8_t mac[6], uint32_t ip, const std::string& name,
                          const Host& holder) {
  // With frames on the wire the station watch reports a duplicate of two
  // stations heard in this run itself, at its frames' time; the book speaks
  // for flow records and for an address held since an earlier run.
  if (CMainFrame* mf = app.MainFrame();
      mf && mf->NeighborWatchRunning() && mf->Peerlist() && mf->Peerlist()->HeardThisRun(holder.mac))
    return;
  uint8_t ip_bytes[4];
  std::memcpy(ip_bytes, &ip, 4);
  // At the time of the frames that showed the claim when the caller knows it.
  std::optional<AlarmRecord> a = DuplicateAddressAlarm(mac, ip_bytes, name, &holder, FrameStamp());
  if (!a) return;
  AddAlarm(app, *a);
  AlarmBeep();
}

void TakeNeighborRecords(CNetvaneApp& app, const uint8_t* buffer, size_t size) {
  CPeerlist* book = app.MainFrame() ? app.MainFrame()->Peerlist() : nullptr;
  MacNamer mac_name;
  if (book)
    mac_name = [book](const uint8_t* mac) {
      uint32_t ip = 0;
      std::string name;
      std::lock_guard n(NameMutex);
      std::lock_guard b(AddrBookMutex);
      return book->GetHost(mac, ip, name) == 0 ? name : std::string();
    };
  for (const AlarmRecord& a :
       NeighborAlarmsFromBuffer(buffer, size, StampNow(), app.settings.StationAlarm != 0, mac_name)) {
    AddAlarm(app, a);
    AlarmBeep();
  }
}

void SetAlarmBeeper(std::function<void()> beep) { Beeper() = std::move(beep); }

void AlarmBeep() {
  if (Beeper())
    Beeper()();
  else
    QApplication::beep();
}

void RegisterAlarmLog() {
  RegisterWindowKind(kKindAlarmLog, [](CWindowDoc& doc) -> QWidget* { return new CAlarmFrame(doc); });
  RegisterAddAlarm([](CNetvaneApp& app, const AlarmRecord& r) { AddAlarmToLog(app, r); });
  // Notifications and the tray icon live as long as the main window.
  AddHook(HookId::kMainFrameCreated, [](CNetvaneApp& app) {
    if (CMainFrame* mf = app.MainFrame()) new AlarmNotifier(app, mf);
  });
  RegisterAlarmRecordSink(
      [](CNetvaneApp& app, const uint8_t* buffer, size_t size) { TakePasswordRecords(app, buffer, size); });
  RegisterNeighborRecordSink(
      [](CNetvaneApp& app, const uint8_t* buffer, size_t size) { TakeNeighborRecords(app, buffer, size); });
  RegisterDuplicateAddressSink([](CNetvaneApp& app, const uint8_t mac[6], uint32_t ip, const std::string& name,
                                  const Host& holder) { TakeDuplicateAddress(app, mac, ip, name, holder); });
}

}  // namespace nv
