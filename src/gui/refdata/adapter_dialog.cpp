// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/refdata/adapter_dialog.h"

#include <QComboBox>
#include <QStandardItemModel>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPalette>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "base/strings.h"
#include "capture/capture_driver.h"
#include "capture/flow_source.h"
#include "capture/remote/probe_link.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

}  // namespace

std::optional<AdapterInfo> DescribeReplayFile(const std::string& path) {
  CaptureFileInfo f;
  std::string why;
  if (!DescribeCaptureFile(path, &f, &why)) return std::nullopt;
  AdapterInfo info;
  info.description = Format(Str(64427).c_str(), f.format.c_str());
  info.manufacturer = Format(Str(64428).c_str(), f.link_name.c_str(), f.link_type);
  info.product = Format(Str(64429).c_str(), static_cast<unsigned long long>(f.frames));
  if (f.damaged) info.product += Str(64430);
  info.service = path;
  return info;
}

std::optional<AdapterInfo> DescribeFlowAdapter(const std::string& name) {
  FlowAdapterSpec spec;
  if (!ParseFlowAdapter(name, &spec, nullptr)) return std::nullopt;
  AdapterInfo info;
  info.description = Str(64967);
  info.manufacturer = Format(Str(64968).c_str(), static_cast<unsigned>(spec.port));
  info.product = spec.address.empty() ? Str(64969) : spec.address;
  info.service = name;
  return info;
}

std::optional<AdapterInfo> DescribeProbeAdapter(const std::string& name) {
  ProbeUrl url;
  std::string why;
  if (!ParseProbeUrl(name, &url, &why)) return std::nullopt;
  AdapterInfo info;
  info.description = Str(63204);
  info.manufacturer =
      Format(Str(63205).c_str(), url.host.c_str(), url.port ? std::to_string(url.port).c_str() : Str(63206).c_str());
  info.product = url.user;
  info.service = name;
  return info;
}

AdapterDescriber DefaultAdapterDescriber(std::string replay_path, std::string sysfs_root) {
  return [replay_path = std::move(replay_path), root = std::move(sysfs_root)](
             const std::string& name) -> std::optional<AdapterInfo> {
    if (!replay_path.empty() && name == replay_path) return DescribeReplayFile(name);
    if (IsFlowAdapterName(name)) return DescribeFlowAdapter(name);
    if (IsProbeAdapterName(name)) return DescribeProbeAdapter(name);
    std::error_code ec;
    if (name.empty() || name.find('/') != std::string::npos || !std::filesystem::exists(root + "/" + name, ec))
      return std::nullopt;
    return DescribeAdapter(name, root);
  };
}

CAdapterDlg::CAdapterDlg(AdapterDialogState state, AdapterDescriber describe, QWidget* parent)
    : QDialog(parent), state_(std::move(state)), describe_(std::move(describe)) {
  setWindowTitle(S(64420));
  setObjectName(QStringLiteral("dialog106"));

  adapter_ = new QComboBox(this);
  adapter_->setProperty("control", adapterdlg::kAdapter);
  adapter_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  adapter_->setMinimumContentsLength(28);
  speed_ = new QComboBox(this);
  speed_->setProperty("control", adapterdlg::kSpeed);

  unavailable_why_ = new QLabel(this);
  unavailable_why_->setProperty("control", adapterdlg::kUnavailableWhy);
  unavailable_why_->setWordWrap(true);
  unavailable_why_->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the setcap line is for copying
  unavailable_why_->hide();

  auto* form = new QFormLayout;
  form->addRow(S(64425), adapter_);
  form->addRow(QString(), unavailable_why_);
  form->addRow(S(64426), speed_);
  const int ids[4] = {adapterdlg::kDescription, adapterdlg::kManufacturer, adapterdlg::kProduct,
                      adapterdlg::kService};
  const unsigned labels[4] = {64421, 64422, 64423, 64424};
  for (int i = 0; i < 4; ++i) {
    boxes_[i] = new QLineEdit(this);
    boxes_[i]->setReadOnly(true);
    // Read-only boxes look it: the dialog's face behind the text.
    QPalette pal = boxes_[i]->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    boxes_[i]->setPalette(pal);
    boxes_[i]->setProperty("control", ids[i]);
    form->addRow(S(labels[i]), boxes_[i]);
  }
  // A flow collector port, bound like an adapter.
  port_ = new QLineEdit(this);
  port_->setProperty("control", adapterdlg::kCollectorPort);
  port_->setValidator(new QIntValidator(1, 65535, port_));
  port_->setMaxLength(5);
  port_->setPlaceholderText(QStringLiteral("2055"));
  address_ = new QLineEdit(this);
  address_->setProperty("control", adapterdlg::kCollectorAddress);
  address_->setMaxLength(45);
  // Empty listens on loopback only: say how to hear a router.
  address_->setPlaceholderText(S(64975));
  add_ = new QPushButton(S(64966), this);
  add_->setProperty("control", adapterdlg::kCollectorAdd);
  add_->setAutoDefault(false);
  why_ = new QLabel(this);
  why_->setProperty("control", adapterdlg::kCollectorWhy);
  why_->setWordWrap(true);
  auto* collector = new QHBoxLayout;
  collector->addWidget(port_, 1);
  collector->addWidget(new QLabel(S(64965), this));
  collector->addWidget(address_, 3);
  collector->addWidget(add_);
  form->addRow(S(64964), collector);
  form->addRow(QString(), why_);
  connect(add_, &QPushButton::clicked, this, [this] { AddCollector(); });
  probe_url_ = new QLineEdit(this);
  probe_url_->setProperty("control", adapterdlg::kProbeUrl);
  probe_url_->setMaxLength(255);
  probe_url_->setPlaceholderText(S(63202));
  probe_add_ = new QPushButton(S(64966), this);
  probe_add_->setProperty("control", adapterdlg::kProbeAdd);
  probe_add_->setAutoDefault(false);
  probe_why_ = new QLabel(this);
  probe_why_->setProperty("control", adapterdlg::kProbeWhy);
  probe_why_->setWordWrap(true);
  auto* probe = new QHBoxLayout;
  probe->addWidget(probe_url_, 1);
  probe->addWidget(probe_add_);
  form->addRow(S(63201), probe);
  form->addRow(QString(), probe_why_);
  connect(probe_add_, &QPushButton::clicked, this, [this] { AddProbe(); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addWidget(buttons);
  setMinimumWidth(460);

  // The adapters in their order, the bound one selected.
  for (const std::string& n : state_.names) adapter_->addItem(QString::fromStdString(n));
  // Live adapters that cannot be captured here stay in the list, greyed and
  // named so, with the reason and the fix below it.
  bool any_unavailable = false;
  auto* items = qobject_cast<QStandardItemModel*>(adapter_->model());
  for (size_t i = 0; i < state_.unavailable.size() && i < state_.names.size(); ++i) {
    if (!state_.unavailable[i]) continue;
    any_unavailable = true;
    const int row = static_cast<int>(i);
    adapter_->setItemText(row, QString::fromStdString(Format(Str(63603).c_str(), state_.names[i].c_str())));
    adapter_->setItemData(row, QString::fromStdString(state_.live_refusal), Qt::ToolTipRole);
    if (items && static_cast<int>(i) != state_.bind_nic)
      if (QStandardItem* it = items->item(row)) it->setFlags(it->flags() & ~Qt::ItemIsEnabled);
  }
  if (any_unavailable) {
    unavailable_why_->setText(QString::fromStdString(Format(Str(63604).c_str(), state_.live_refusal.c_str())));
    unavailable_why_->show();
  }
  if (state_.bind_nic < adapter_->count()) adapter_->setCurrentIndex(state_.bind_nic);
  // The speed list of the medium bound now.
  speeds_ = SpeedEntries(state_.medium);
  for (const SpeedEntry& e : speeds_) speed_->addItem(S(e.label_id));
  ShowInfo(adapter_->currentIndex());
  speed_->setCurrentIndex(SpeedEntryFor(state_.nic_speed, state_.medium));

  connect(adapter_, &QComboBox::currentIndexChanged, this, &CAdapterDlg::ShowInfo);
}

QLineEdit* CAdapterDlg::infoBox(int id) const {
  const int i = id - adapterdlg::kDescription;
  return i >= 0 && i < 4 ? boxes_[i] : nullptr;
}

void CAdapterDlg::ShowInfo(int index) {
  if (index >= 0 && index < static_cast<int>(state_.names.size()) && describe_) {
    if (std::optional<AdapterInfo> info = describe_(state_.names[static_cast<size_t>(index)])) {
      boxes_[0]->setText(QString::fromStdString(info->description));
      boxes_[1]->setText(QString::fromStdString(info->manufacturer));
      boxes_[2]->setText(QString::fromStdString(info->product));
      boxes_[3]->setText(QString::fromStdString(info->service));
      for (QLineEdit* b : boxes_) b->setCursorPosition(0);
    }
  }
  // Another adapter starts from automatic detection.
  speed_->setCurrentIndex(0);
}

bool CAdapterDlg::AddCollector() {
  std::string name = "udp:" + port_->text().trimmed().toStdString();
  const std::string address = address_->text().trimmed().toStdString();
  if (!address.empty()) name += "@" + (address.find(':') != std::string::npos ? "[" + address + "]" : address);
  FlowAdapterSpec spec;
  std::string why;
  if (!ParseFlowAdapter(name, &spec, &why)) {
    why_->setText(QString::fromStdString(why));
    return false;
  }
  why_->clear();
  for (int i = 0; i < adapter_->count(); ++i)
    if (adapter_->itemText(i).toStdString() == name) {
      adapter_->setCurrentIndex(i);
      return true;
    }
  // One collector port added at a time: a new one takes the last one's place.
  // (found by its name: a probe may have been added after it)
  if (!added_.empty()) {
    for (int i = adapter_->count() - 1; i >= 0; --i)
      if (adapter_->itemText(i).toStdString() == added_) {
        adapter_->removeItem(i);
        state_.names.erase(state_.names.begin() + i);
        break;
      }
  }
  added_ = name;
  state_.names.push_back(name);
  adapter_->addItem(QString::fromStdString(name));
  adapter_->setCurrentIndex(adapter_->count() - 1);
  return true;
}

bool CAdapterDlg::AddProbe() {
  const std::string name = probe_url_->text().trimmed().toStdString();
  ProbeUrl url;
  std::string why;
  if (!ParseProbeUrl(name, &url, &why)) {
    probe_why_->setText(QString::fromStdString(why));
    return false;
  }
  probe_why_->clear();
  for (int i = 0; i < adapter_->count(); ++i)
    if (adapter_->itemText(i).toStdString() == name) {
      adapter_->setCurrentIndex(i);
      return true;
    }
  // One probe added at a time: a new one takes the last one's place.
  if (!added_probe_.empty()) {
    for (int i = adapter_->count() - 1; i >= 0; --i)
      if (adapter_->itemText(i).toStdString() == added_probe_) {
        adapter_->removeItem(i);
        state_.names.erase(state_.names.begin() + i);
        break;
      }
  }
  added_probe_ = name;
  state_.names.push_back(name);
  adapter_->addItem(QString::fromStdString(name));
  adapter_->setCurrentIndex(adapter_->count() - 1);
  return true;
}

AdapterChoice CAdapterDlg::Choice() const {
  AdapterChoice c;
  const int at = adapter_->currentIndex();
  if (at >= 0 && !added_probe_.empty() && adapter_->itemText(at).toStdString() == added_probe_) {
    c.flow_adapter = added_probe_;  // bound as an added collector port is
    c.index = state_.bind_nic;
    const int s = speed_->currentIndex();
    c.speed = s >= 0 && s < static_cast<int>(speeds_.size()) ? speeds_[static_cast<size_t>(s)].value : 1;
    return c;
  }
  if (at >= 0 && !added_.empty() && adapter_->itemText(at).toStdString() == added_) {
    c.flow_adapter = added_;
    c.index = state_.bind_nic;
    const int s = speed_->currentIndex();
    c.speed = s >= 0 && s < static_cast<int>(speeds_.size()) ? speeds_[static_cast<size_t>(s)].value : 1;
    return c;
  }
  c.index = adapter_->currentIndex() >= 0 ? static_cast<uint16_t>(adapter_->currentIndex()) : state_.bind_nic;
  const int s = speed_->currentIndex();
  c.speed = s >= 0 && s < static_cast<int>(speeds_.size()) ? speeds_[static_cast<size_t>(s)].value : 1;
  return c;
}

}  // namespace nv
