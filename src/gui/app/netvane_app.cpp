// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/netvane_app.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QSplashScreen>
#include <QSvgRenderer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounting/display_names.h"
#include "accounting/lookup_tables.h"
#include "alarms/event_log.h"
#include "base/clock.h"
#include "base/home.h"
#include "base/strings.h"
#include "capture/flow_source.h"
#include "capture/remote/probe_link.h"
#include "gui/app/about_box.h"
#include "gui/app/app_extensions.h"
#include "gui/app/child_frame.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/signal_close.h"
#include "gui/app/single_instance.h"
#include "gui/app/window_kinds.h"
#include "gui/app/window_doc.h"
#include "gui/widgets/grid_shared.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/shared_font.h"
#include "names/lookup_queue.h"
#include "names/name_text.h"
#include "names/netbios_lookup.h"
#include "refdb/peerlist.h"
#include "refdb/rdm_mutexes.h"
#include "gui/widgets/modal_run.h"
#include "base/ini_store.h"

namespace nv {
namespace {

CNetvaneApp* g_app = nullptr;

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

void CopyOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace

CNetvaneApp::CNetvaneApp(AppOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), home_(options_.home) {
  driver_ = options_.driver ? std::move(options_.driver) : MakeCaptureDriver();
  lookup_queue_ = std::make_unique<LookupQueue>();
  g_app = this;
}

CNetvaneApp::~CNetvaneApp() {
  ExitInstance();
  if (g_app == this) g_app = nullptr;
}

CNetvaneApp* CNetvaneApp::Get() { return g_app; }

WindowKind* CNetvaneApp::Kind(int id) const {
  int i = id - kFirstKind;
  return i >= 0 && i < kKindCount ? kinds_[i].get() : nullptr;
}

TrafficState* CNetvaneApp::Traffic() const { return traffic_.get(); }

CMainFrame* CNetvaneApp::MainFrame() const { return main_frame_.data(); }

// ---------------------------------------------------------------- start-up

bool CNetvaneApp::InitInstance() {
  // 1. One copy per home. The running copy comes to the front; this one
  // leaves without touching its files.
  if (HasStr(57344)) {
    instance_ = std::make_unique<SingleInstance>(home_);
    if (!instance_->Acquire()) {
      // Only a copy that runs here can come to the front; a read-only or
      // full home, or another computer's lock, gets its own message.
      if (instance_->Refusal() == HomeLockResult::kRunning && !options_.open_file.empty() &&
          instance_->AskRunningCopyToOpen(options_.open_file)) {
        handed_over_ = true;
        instance_.reset();
        ExitInstance();
        return false;
      }
      if (instance_->Refusal() == HomeLockResult::kRunning) instance_->AskRunningCopyToRaise();
      ShowMessage(nullptr, QString::fromStdString(instance_->RefusalText()), MsgIcon::kStop);
      instance_.reset();
      ExitInstance();
      return false;
    }
    if (const std::string note = instance_->TakeOverNote(); !note.empty()) qWarning("%s", note.c_str());
    connect(instance_.get(), &SingleInstance::RaiseRequested, this, &CNetvaneApp::RaiseMainWindow);
    // Queued: the file's binding may show a message box, which must not run inside the socket's signal.
    connect(instance_.get(), &SingleInstance::OpenRequested, this,
            [this](const QString& path) { if (main_frame_) OpenCaptureFile(path.toStdString()); },
            Qt::QueuedConnection);
  }
  SetHome(home_);

  // 2. The capture device. A file named on the command line is replayed as with --replay, so
  // opening one needs no capture rights.
  // --replay FILE keeps the pace of --speed (1 unless given); `netvane FILE`
  // reads the file at once, as File > Open does.
  const bool opened = options_.replay.empty() && !options_.open_file.empty();
  if (opened) options_.replay = options_.open_file;
  replay_speed_ = opened ? options_.open_speed : options_.speed;
  if (!options_.replay.empty()) driver_->SetReplayFile(options_.replay, replay_speed_, options_.loop);
  if (!options_.flows.empty()) driver_->SetFlowAdapter(options_.flows);
  if (!options_.probe.empty()) driver_->SetProbeAdapter(options_.probe);
  driver_->SetCaptureSockets(options_.capture_sockets);
  std::string why;
  if (!driver_->OpenDevice(&why)) {
    // A termination signal cut the wait on a silent pipe short: the user
    // asked to stop, and nothing failed.
    if (TerminationRequested()) {
      ExitInstance();
      return false;
    }
    QString text = S(64121);
    if (!why.empty()) text += '\n' + QString::fromStdString(why);
    ShowMessage(nullptr, text, MsgIcon::kStop);
    ExitInstance();
    return false;
  }

  // 3. The splash, for three seconds.
  if (options_.splash && QGuiApplication::primaryScreen()) {
    QSvgRenderer svg(QStringLiteral(":/res/146"));
    QPixmap pm(svg.defaultSize().isEmpty() ? QSize(420, 240) : svg.defaultSize());
    pm.fill(Qt::white);
    {
      QPainter p(&pm);
      svg.render(&p);
    }
    auto* splash = new QSplashScreen(pm);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    QTimer::singleShot(3000, splash, &QWidget::close);
  }

  // 5. The screen's colours, for the chart and grid views.
  if (QScreen* scr = QGuiApplication::primaryScreen()) screen_colors = scr->depth();

  // 7. Settings (and with them the week-timer file). A home file that is
  // garbage is moved aside first, so the program starts from its defaults
  // and never writes its own sections after the garbage.
  {
    std::vector<std::string> notes;
    SetAsideDamagedIniFiles(home_, &notes);
    SetAsideDamagedEventLog(home_ + "/" + kEventLogName, &notes);
    for (const std::string& m : notes) ShowMessage(nullptr, QString::fromStdString(m), MsgIcon::kExclamation);
  }
  first_start_ = !std::filesystem::exists(home_ + "/settings.ini");
  LoadSettings(settings, home_);
  settings_loaded_ = true;
  // Export as Preferences asks, unless --export-ipfix names a collector for this run.
  if (const std::string target = ExportTarget(); !target.empty()) driver_->SetFlowExport(target);
  // The collector port of Adapter Bindings, unless --flows names one for this run.
  if (options_.flows.empty() && IsFlowAdapterName(settings.FlowAdapter)) {
    FlowAdapterSpec spec;
    if (ParseFlowAdapter(settings.FlowAdapter, &spec, nullptr)) driver_->SetFlowAdapter(settings.FlowAdapter);
  }
  // The probe of Adapter Bindings, unless --probe names one for this run.
  if (options_.probe.empty() && IsProbeAdapterName(settings.ProbeAdapter)) {
    ProbeUrl url;
    std::string why;
    if (ParseProbeUrl(settings.ProbeAdapter, &url, &why)) driver_->SetProbeAdapter(settings.ProbeAdapter);
  }
  for (const std::string& w : settings.warnings) qWarning("settings: %s", w.c_str());
  RunHooks(HookId::kSettingsLoaded, *this);
  {
    IniFile ini(home_ + "/settings.ini");
    ini.Load();
    for (int i = 1; i <= 4; ++i)
      if (auto f = ini.Get("Recent File List", "File" + std::to_string(i)); f && !f->empty())
        recent_files_.push_back(*f);
  }

  // 8. Morvel.sav over Morvel.taf; nothing reads it, a failure is ignored.
  CopyOver(std::filesystem::path(home_) / "Morvel.sav", std::filesystem::path(home_) / "Morvel.taf");

  // 9. The address book: the working copy, which has the changes since the
  // last orderly exit, or that exit's copy when the working copy is unusable.
  RestoreHostDatabase();

  // 10. The window kinds, in the order of their ids.
  for (int i = 0; i < kKindCount; ++i)
    kinds_[i] = std::make_unique<WindowKind>(kFirstKind + i, S(static_cast<unsigned>(kFirstKind + i)));

  // 11. ClockOffset: the C library and the system agree on daylight time
  // here, so the offset is always 0.
  SetClockOffset(0);

  // 12. The adapters.
  EnumerateAdapters();

  // 13. A saved adapter that is gone: the first one, line speed automatic.
  if (settings.BindNIC >= adapter_count) {
    settings.BindNIC = 0;
    settings.NICSpeed = 1;
  }

  // ... and a file named on the command line is the one bound, as File > Open Capture binds it.
  if (!options_.open_file.empty()) {
    for (uint16_t i = 0; i < adapter_count; ++i)
      if (adapters[i].name == options_.open_file) settings.BindNIC = i;
  }
  // ... and so is a probe named there.
  if (!options_.probe.empty()) {
    for (uint16_t i = 0; i < adapter_count; ++i)
      if (adapters[i].name == options_.probe) settings.BindNIC = i;
  }

  // 14. With several adapters the status bar names the bound one.
  if (adapter_count > 1) {
    status_flag = true;
    status_text = QString::fromStdString(Format(Str(64090).c_str(), BoundAdapter().name.c_str()));
  }

  // 15. Binding. Live capture that cannot work here (no capture rights, no
  // helper, no adapter at all) does not end the start: the program comes up
  // unbound and says what to do, since files, flow ports and probes need no
  // rights.
  int promiscuous = static_cast<int>(settings.PromiscuousMode);
  std::string reason;
  bool bound = false;
  if (adapter_count == 0)
    reason = Str(63602);
  else if (Unavailable(settings.BindNIC))
    reason = live_refusal_;
  else
    bound = driver_->OpenDriver(medium, settings.BindNIC, promiscuous, BoundAdapter().name, &reason);
  if (!bound) {
    if (TerminationRequested()) {
      ExitInstance();
      return false;
    }
    ShowMessage(nullptr, QString::fromStdString(Format(Str(63600).c_str(), reason.c_str())), MsgIcon::kExclamation);
    status_flag = true;
    status_text = S(63601);
    StampConsoleSince();  // the console counts (nothing) from the start
  }
  // A flow adapter carries no frames: say so where the adapter is named.
  if (bound && driver_->IsFlowBinding()) {
    status_flag = true;
    status_text = QString::fromStdString(Format(Str(64960).c_str(), BoundAdapter().name.c_str()));
  }

  // 16. Driver set-up.
  if (bound && !DriverSetup()) {
    ExitInstance();
    return false;
  }

  // 22 (made before the windows that use it). The shared 8-point font.
  CreateFont();

  // 17. The main frame; its creation starts the polling.
  main_frame_ = new CMainFrame(*this);
  if (!main_frame_->Create()) {
    delete main_frame_;
    main_frame_ = nullptr;
    ExitInstance();
    return false;
  }

  // 18. No document opens at start; a capture file given on the command line was bound above
  // and is kept among the recent files, as an opened one is.
  if (!options_.open_file.empty()) AddRecentFile(options_.open_file);

  // 19. The main window, placed for small screens.
  if (QScreen* scr = QGuiApplication::primaryScreen()) {
    QRect g = scr->availableGeometry();
    if (scr->geometry().width() <= 800 && scr->geometry().height() <= 600) {
      main_frame_->setGeometry(40, 20, scr->geometry().width() - 80, scr->geometry().height() - 40);
    } else if (main_frame_->size() == QSize(640, 480) || main_frame_->width() < 400) {
      QSize sz(std::min(1280, g.width() * 9 / 10), std::min(860, g.height() * 9 / 10));
      main_frame_->resize(sz);
      main_frame_->move(g.center() - QPoint(sz.width() / 2, sz.height() / 2));
    }
  }
  if (options_.show_main) main_frame_->show();

  // 20. Name lookups by DNS when the setting was on at start.
  dns_enabled = settings.DNSLookup != 0;
  if (main_frame_->NetBios()) main_frame_->NetBios()->SetDnsEnabled(dns_enabled);

  // 21. The lookup queue starts empty.
  lookup_queue_->TakeAll();
  return true;
}

void CNetvaneApp::CreateFont() {
  // Height: the nearest integer to 8 points at the screen's vertical dots per inch.
  double dpi = 96;
  if (QScreen* scr = QGuiApplication::primaryScreen()) dpi = scr->logicalDotsPerInchY();
  font_ = QFont(S(62500));
  font_.setPixelSize(static_cast<int>(std::lround(8.0 * dpi / 72.0)));
  font_.setWeight(QFont::Normal);
  font_.setStyleHint(QFont::SansSerif, QFont::PreferQuality);
  SetSharedFont(font_);
  font_made_ = true;
}

void CNetvaneApp::EnumerateAdapters() {
  adapter_count = 0;
  for (AdapterRecord& a : adapters) a = AdapterRecord{};
  for (const std::string& name : driver_->GetAdapterList()) {
    // The next name overwrites a record that was not accepted.
    adapters[adapter_count].name = name;
    if (driver_->IsLanAdapter(name)) {
      ++adapter_count;
      if (adapter_count == kMaxAdapters) break;
    }
  }
  live_refusal_ = driver_->LiveCaptureRefusal();
  // The station's DNS domain (resolv.conf, as the resolver reads it).
  domain = ReadResolvDomain();
  const std::string computer = ComputerName();
  for (int i = 0; i < adapter_count; ++i) adapters[i].computer_name = computer;
}

bool CNetvaneApp::NeedsCaptureRights(const std::string& adapter) const {
  if (adapter.empty() || adapter == options_.replay || IsFlowAdapterName(adapter)) return false;
  return adapter.rfind("ssh://", 0) != 0;
}

void CNetvaneApp::RestoreHostDatabase() {
  std::vector<std::string> notes;
  nv::RestoreHostDatabase(home_, &notes);
  for (const std::string& m : notes) ShowMessage(nullptr, QString::fromStdString(m), MsgIcon::kExclamation);
}

void CNetvaneApp::BackupHostDatabase() {
  std::vector<std::string> notes;
  nv::BackupHostDatabase(home_, &notes);
  // At exit there is no window left to show them in.
  for (const std::string& m : notes) qWarning("%s", m.c_str());
}

bool CNetvaneApp::DriverSetup() {
  AdapterRecord& a = adapters[settings.BindNIC % kMaxAdapters];
  driver_->GetMACAddress(medium, a);
  std::memset(&driver_filter, 0, sizeof driver_filter);
  std::memcpy(driver_filter.bytes + 4, a.mac, 6);
  if (!driver_->SetLookAhead() || !driver_->SetFilter(&driver_filter)) {
    ShowMessageId(main_frame_, 64120, MsgIcon::kStop);
    return false;
  }
  // A capture file is counted into the traffic log from its first frame:
  // the log is readied before the clear below lets the frames flow, and the
  // main window's poll then takes it over without restarting it.
  file_log_ready_ = driver_->BoundToFile() && driver_->StartLog() != 0;
  driver_->ClearStatistics();
  StampConsoleSince();
  line_speed = tagNdis{};
  line_speed.LineSpeed = medium == kMediumTokenRing ? 4000000 : 10000000;
  driver_->GetNdis(&line_speed);
  if (settings.NICSpeed == 1) settings.NICSpeed = DetectedSpeed();
  if (traffic_) traffic_->SetMedium(medium);
  if (names_) names_->SetMedium(medium);
  return true;
}

void CNetvaneApp::StampConsoleSince() { ConsoleSince = SinceText(); }

bool CNetvaneApp::Rebind(uint16_t index, uint64_t speed_choice, bool force) {
  const uint16_t old = settings.BindNIC;
  // Started unbound: there is no old binding to fall back on.
  const bool was_bound = driver_->Bound();
  auto set_speed = [&] { settings.NICSpeed = speed_choice == 1 ? DetectedSpeed() : speed_choice; };
  if (index == old && !force && was_bound) {
    set_speed();
    return true;
  }
  settings.BindNIC = index;
  if (driver_->Bound()) driver_->CloseDriver();
  int promiscuous = static_cast<int>(settings.PromiscuousMode);
  std::string why;
  if (Unavailable(index)) why = live_refusal_;
  bool ok = index < kMaxAdapters && why.empty() &&
            driver_->OpenDriver(medium, index, promiscuous, adapters[index].name, &why) && DriverSetup();
  if (ok) {
    set_speed();
    const AdapterRecord& a = adapters[index];
    // A capture file is not this station: its frames are another network's.
    if (main_frame_ && main_frame_->Peerlist() && !driver_->BoundToFile()) {
      std::lock_guard lock(AddrBookMutex);
      main_frame_->Peerlist()->AddHost(a.mac, a.ip, a.computer_name, nullptr);
      main_frame_->Peerlist()->SyncGateway(a.name);
    }
    if (status_flag) status_text = QString::fromStdString(Format(Str(64090).c_str(), a.name.c_str()));
    if (driver_->IsFlowBinding()) {
      status_flag = true;
      status_text = QString::fromStdString(Format(Str(64960).c_str(), a.name.c_str()));
    }
    SendNotifyMsg(main_frame_, Msg::AdapterChange, 0, 0);
    UpdateBindingHold();
    return true;
  }
  ShowMessage(main_frame_, why.empty() ? S(64122) : S(64122) + '\n' + QString::fromStdString(why),
              MsgIcon::kExclamation);
  settings.BindNIC = old;
  if (driver_->Bound()) driver_->CloseDriver();
  if (!was_bound) {
    SendNotifyMsg(main_frame_, Msg::AdapterChange, 0, 0);
    return false;
  }
  // The old adapter again, with its set-up, so its filter and counters are
  // what they were before the attempt; the speed setting stays as it was.
  const uint64_t speed = settings.NICSpeed;
  if (driver_->OpenDriver(medium, old, promiscuous, adapters[old % kMaxAdapters].name, nullptr)) DriverSetup();
  settings.NICSpeed = speed;
  return false;
}

// ----------------------------------------------------------- capture files

std::string CNetvaneApp::ExportTarget() const {
  if (!options_.export_ipfix.empty()) return options_.export_ipfix;
  return settings.ExportIpfix && !settings.ExportTarget.empty() ? settings.ExportTarget : std::string();
}

bool CNetvaneApp::BindFlowAdapter(const std::string& name, uint64_t speed_choice) {
  // Offered from now on, in place of the collector port (or probe) before it.
  if (IsProbeAdapterName(name)) {
    settings.ProbeAdapter = name;
    driver_->SetProbeAdapter(name);
  } else {
    settings.FlowAdapter = name;
    driver_->SetFlowAdapter(name);
  }
  const std::string old_name = BoundAdapter().name;
  EnumerateAdapters();
  uint16_t index = 0;
  for (uint16_t i = 0; i < adapter_count; ++i)
    if (adapters[i].name == name) index = i;
  for (uint16_t i = 0; i < adapter_count; ++i)
    if (adapters[i].name == old_name) settings.BindNIC = i;
  return Rebind(index, speed_choice, true);
}

void CNetvaneApp::UpdateBindingHold() {
  const bool want = traffic_ && driver_->Bound();
  if (want == file_hold_) return;
  if (want) {
    traffic_->StartTrafficLookup();
    traffic_->AddTrafficUser();
    file_service_hold_ = traffic_->StartServiceLookup();
    if (file_service_hold_) traffic_->AddServiceUser();
  } else if (traffic_) {
    traffic_->ReleaseTrafficLookup();
    if (file_service_hold_) traffic_->ReleaseServiceLookup();
    file_service_hold_ = false;
  }
  file_hold_ = want;
}

bool CNetvaneApp::ResizeTrafficLookup(uint32_t entries) {
  if (!traffic_) return true;
  const bool held = file_hold_;
  if (held) traffic_->ReleaseTrafficLookup();
  const bool ok = traffic_->ResizeTrafficLookup(entries);
  if (held) {
    traffic_->StartTrafficLookup();
    traffic_->AddTrafficUser();
  }
  return ok;
}

namespace {
constexpr int kRecentFiles = 4;
const char kRecentSection[] = "Recent File List";
}  // namespace

void CNetvaneApp::AddRecentFile(const std::string& path) {
  if (path.empty()) return;
  std::erase(recent_files_, path);
  recent_files_.insert(recent_files_.begin(), path);
  if (recent_files_.size() > kRecentFiles) recent_files_.resize(kRecentFiles);
  // Kept at once, as the bar layout is: a list is worth keeping even when
  // the run does not end in order.
  IniFile ini(home_ + "/settings.ini");
  ini.Load();
  for (int i = 0; i < kRecentFiles; ++i) {
    const std::string key = "File" + std::to_string(i + 1);
    if (i < static_cast<int>(recent_files_.size())) ini.Set(kRecentSection, key, recent_files_[size_t(i)]);
    else ini.DeleteKey(kRecentSection, key);
  }
  ini.Save();
}

bool CNetvaneApp::OpenCaptureFile(const std::string& path, double speed) {
  options_.open_speed = speed < 0 ? 0 : speed;
  return OpenCaptureFile(path);
}

bool CNetvaneApp::ReplayAgain(double speed) {
  if (!driver_->BoundToFile()) return false;
  return OpenCaptureFile(options_.replay, speed);
}

bool CNetvaneApp::OpenCaptureFile(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
    ShowMessage(main_frame_, S(64122) + '\n' + QString::fromStdString(path + ": no such file"), MsgIcon::kExclamation);
    return false;
  }
  // The file is offered first among the adapters, as with --replay; a
  // file that is already bound is replayed again from its start.
  options_.replay = path;
  const double speed_before = replay_speed_;
  replay_speed_ = options_.open_speed;
  driver_->SetReplayFile(path, replay_speed_, options_.loop);
  const std::string old_name = BoundAdapter().name;
  EnumerateAdapters();
  uint16_t index = 0;
  for (uint16_t i = 0; i < adapter_count; ++i)
    if (adapters[i].name == path) index = i;
  // The old binding's place in the new list, for the fall-back.
  for (uint16_t i = 0; i < adapter_count; ++i)
    if (adapters[i].name == old_name) settings.BindNIC = i;
  if (!Rebind(index, 1, true)) {
    replay_speed_ = speed_before;
    return false;
  }
  // The main window and its consumers are up: the file may flow at once.
  driver_->ReleaseReplay();
  AddRecentFile(path);
  return true;
}

// ---------------------------------------------------------------- shutdown

void CNetvaneApp::ExitInstance() {
  if (exited_) return;
  exited_ = true;
  // 1. The main frame closes (if it still stands) and is destroyed.
  if (main_frame_) {
    main_frame_->RunClosingSteps();
    delete main_frame_.data();
    main_frame_ = nullptr;
  }
  traffic_.reset();
  // 2. The application's exit. A copy that stopped before its settings were
  // read (a second copy, a device that did not open) writes nothing.
  if (settings_loaded_) SaveSettings(settings, home_);
  if (driver_) {
    if (driver_->Bound()) driver_->CloseDriver();
    if (driver_->DeviceOpen()) driver_->CloseDevice();
  }
  if (settings_loaded_) BackupHostDatabase();
  if (font_made_) {
    ClearSharedFont();
    font_made_ = false;
  }
  for (auto& k : kinds_) k.reset();
  if (instance_) instance_->Release();
}

void CNetvaneApp::RaiseMainWindow() {
  emit RaisedByOtherCopy();
  if (!main_frame_) return;
  if (main_frame_->isMinimized()) main_frame_->showNormal();
  main_frame_->raise();
  main_frame_->activateWindow();
  // Its last active pop-up (a dialog) comes to the foreground with it.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}

// ---------------------------------------------------------------- commands

void CNetvaneApp::OpenPreferences(int first_page) {
  const PreferencesDialogFn& fn = PreferencesDialog();
  if (!fn) return;
  const std::string export_before = ExportTarget();
  const uint32_t applications_before = settings.Applications;
  const Settings records_before = settings;
  const uint32_t dates_before = settings.DateForm;
  PreferencesResult r = fn(main_frame_, first_page);
  if (!r.accepted) return;
  // Times are drawn in the new form at once, not at the windows' next pass.
  if (settings.DateForm != dates_before && main_frame_)
    for (QAbstractItemView* v : main_frame_->findChildren<QAbstractItemView*>()) v->viewport()->update();
  if (settings.Applications != applications_before && main_frame_) main_frame_->ApplyApplications();
  // Traffic records follow a change of theirs at once.
  const bool records_changed =
      settings.RecordsEnabled != records_before.RecordsEnabled || settings.RecordPeriod != records_before.RecordPeriod ||
      settings.RecordKeepPeriodHours != records_before.RecordKeepPeriodHours ||
      settings.RecordKeepHourDays != records_before.RecordKeepHourDays ||
      settings.RecordKeepDayYears != records_before.RecordKeepDayYears ||
      settings.RecordMaxSizeMiB != records_before.RecordMaxSizeMiB;
  if (records_changed && main_frame_) main_frame_->ApplyRecords();
  if (r.poll_page_changed) BroadcastMsg(Msg::TimerChange, 1, 0);
  driver_->EnablePromiscuous(medium, static_cast<int>(settings.PromiscuousMode));
  // The exporter starts and stops with a binding: bind again for a change.
  if (const std::string now = ExportTarget(); now != export_before) {
    driver_->SetFlowExport(now);
    if (driver_->Bound()) Rebind(settings.BindNIC, settings.NICSpeed, true);
  }
}

bool CNetvaneApp::OnCommand(int id) {
  switch (id) {
    case cmd::kPreferences:
      OpenPreferences(0);
      return true;
    case cmd::kAdapterBindings:
      if (const AdapterDialogFn& fn = AdapterDialog()) {
        if (std::optional<AdapterChoice> c = fn(main_frame_)) {
          if (c->flow_adapter.empty())
            Rebind(c->index, c->speed);
          else
            BindFlowAdapter(c->flow_adapter, c->speed);
        }
      }
      return true;
    case cmd::kPageSetup:
      ShowPageSetup(main_frame_, settings);
      return true;
    case cmd::kPrintSetup: {
      // Chooses the printer the grids and charts print on; nothing is
      // printed here, so the dialog's button says OK, not Print.
      QPrinter printer;
      if (!GridShared::instance().printerName().isEmpty()) printer.setPrinterName(GridShared::instance().printerName());
      QPrintDialog dlg(&printer, main_frame_);
      dlg.setWindowTitle(S(57606).section(QLatin1Char(10), -1).remove(QStringLiteral("...")));
      if (auto* box = dlg.findChild<QDialogButtonBox*>())
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok))
          ok->setText(QCoreApplication::translate("QPlatformTheme", "OK"));
      if (RunModal(dlg) == QDialog::Accepted) GridShared::instance().setPrinterName(printer.printerName());
      return true;
    }
    case cmd::kAbout:
      ShowAboutBox(main_frame_, home_);
      return true;
    default:
      return false;
  }
}

}  // namespace nv
