// SPDX-License-Identifier: GPL-3.0-or-later
// Plugs the reference data dialogs into the application's commands: the
// Address Book (32800), the TCP/UDP Service Port Definition (32788) and the
// Adapter Bindings (32801). The command that opens a dialog does the rest
// ("AddrBookChange" after OK, the re-binding with its fall-back).
#include "gui/app/app_extensions.h"
#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/refdata/adapter_dialog.h"
#include "gui/refdata/reference_dialog.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"
#include "gui/widgets/modal_run.h"

namespace nv {
namespace {

bool RunAddressBook(QWidget* parent) {
  CNetvaneApp* app = CNetvaneApp::Get();
  CMainFrame* frame = app ? app->MainFrame() : nullptr;
  if (!frame || !frame->Peerlist()) return false;
  std::unique_ptr<AddressBookCalls> calls = PeerlistCalls(*frame->Peerlist());
  ReferenceDialog dlg(
      *calls,
      [app](const uint8_t mac[6], uint32_t ip, const std::string& name, const Host& holder) {
        if (const DuplicateAddressFn& sink = DuplicateAddressSink()) sink(*app, mac, ip, name, holder);
      },
      parent);
  return RunModal(dlg) == QDialog::Accepted;
}

bool RunServicePorts(QWidget* parent) {
  CNetvaneApp* app = CNetvaneApp::Get();
  CMainFrame* frame = app ? app->MainFrame() : nullptr;
  if (!frame || !frame->Portbook()) return false;
  std::unique_ptr<ServicePortCalls> calls = PortbookCalls(*frame->Portbook());
  ReferenceDialog dlg(*calls, parent);
  return RunModal(dlg) == QDialog::Accepted;
}

std::optional<AdapterChoice> RunAdapterBindings(QWidget* parent) {
  CNetvaneApp* app = CNetvaneApp::Get();
  if (!app) return std::nullopt;
  AdapterDialogState st;
  for (int i = 0; i < app->adapter_count; ++i) {
    st.names.push_back(app->adapters[static_cast<size_t>(i)].name);
    st.unavailable.push_back(app->Unavailable(i));
  }
  st.live_refusal = app->LiveRefusal();
  st.bind_nic = app->settings.BindNIC;
  st.nic_speed = app->settings.NICSpeed;
  st.medium = app->medium;
  CAdapterDlg dlg(std::move(st), DefaultAdapterDescriber(app->options().replay), parent);
  if (RunModal(dlg) != QDialog::Accepted) return std::nullopt;
  return dlg.Choice();
}

}  // namespace

NV_AT_LOAD(refdata_dialogs) {
  RegisterDialog(DialogId::kAddressBook, RunAddressBook);
  RegisterDialog(DialogId::kServicePort, RunServicePorts);
  RegisterAdapterDialog(RunAdapterBindings);
}

}  // namespace nv
