// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/about_box.h"

#include <sys/statvfs.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QVBoxLayout>
#include <fstream>
#include <sstream>

#include "base/settings.h"
#include "base/strings.h"
#include "gui/widgets/modal_run.h"

namespace nv {
namespace {
QString S(unsigned id) { return QString::fromStdString(Str(id)); }
}  // namespace

MachineFigures ParseMeminfo(const std::string& text) {
  MachineFigures m;
  uint64_t total = 0, avail = 0, free = 0, swap_total = 0, swap_free = 0;
  bool have_avail = false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    uint64_t value = 0;
    if (!(ls >> key >> value)) continue;
    if (key == "MemTotal:") total = value;
    else if (key == "MemAvailable:") { avail = value; have_avail = true; }
    else if (key == "MemFree:") free = value;
    else if (key == "SwapTotal:") swap_total = value;
    else if (key == "SwapFree:") swap_free = value;
  }
  // Kernels before 3.14 have no MemAvailable; free memory is the next best.
  if (!have_avail) avail = free;
  if (avail > total) avail = total;
  m.total_phys_kb = total;
  m.avail_phys_kb = avail;
  m.total_virtual_kb = total + swap_total;
  m.avail_virtual_kb = avail + std::min(swap_free, swap_total);
  m.memory_load = total ? static_cast<long>((total - avail) * 100 / total) : 0;
  return m;
}

MachineFigures ReadMachineFigures(const std::string& home) {
  std::ifstream in("/proc/meminfo");
  std::stringstream ss;
  ss << in.rdbuf();
  MachineFigures m = ParseMeminfo(ss.str());
  struct statvfs vfs {};
  if (statvfs(home.c_str(), &vfs) == 0) m.free_disk_kb = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize / 1024;
  return m;
}

QString FormatKilobytes(uint64_t kb, const QString& separator) {
  QString digits = QString::number(kb);
  QString out;
  const int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out + QStringLiteral(" KB");
}

QString FormatKilobytes(uint64_t kb) {
  QString sep = QLocale::system().groupSeparator();
  return FormatKilobytes(kb, sep.isEmpty() ? QStringLiteral(",") : sep);
}

void ShowAboutBox(QWidget* parent, const std::string& home) {
  const MachineFigures m = ReadMachineFigures(home);
  QDialog dlg(parent);
  dlg.setWindowTitle(S(62010).arg(S(57344)));
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(QIcon(QStringLiteral(":/res/icon")).pixmap(64, 64));
  icon->setAlignment(Qt::AlignTop);
  top->addWidget(icon);
  auto* col = new QVBoxLayout;
  auto* name = new QLabel(QStringLiteral("<b>%1</b><br>%2").arg(S(57344), S(62011).arg(QApplication::applicationVersion())));
  col->addWidget(name);
  auto* grid = new QFormLayout;
  grid->addRow(S(62012), new QLabel(QString::fromStdString(Format(Str(62018).c_str(), m.memory_load))));
  grid->addRow(S(62013), new QLabel(FormatKilobytes(m.total_phys_kb)));
  grid->addRow(S(62014), new QLabel(FormatKilobytes(m.avail_phys_kb)));
  grid->addRow(S(62015), new QLabel(FormatKilobytes(m.total_virtual_kb)));
  grid->addRow(S(62016), new QLabel(FormatKilobytes(m.avail_virtual_kb)));
  grid->addRow(S(62017), new QLabel(FormatKilobytes(m.free_disk_kb)));
  col->addLayout(grid);
  top->addLayout(col);
  auto* layout = new QVBoxLayout(&dlg);
  layout->addLayout(top);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  layout->addWidget(buttons);
  RunModal(dlg);
}

bool ShowPageSetup(QWidget* parent, Settings& s) {
  QDialog dlg(parent);
  dlg.setWindowTitle(S(62534));
  auto* layout = new QVBoxLayout(&dlg);
  auto* margins = new QGroupBox(S(62024), &dlg);
  auto* form = new QGridLayout(margins);
  auto spin = [&](uint32_t thousandths) {
    auto* b = new QDoubleSpinBox(margins);
    b->setRange(0.0, 10.0);
    b->setDecimals(3);
    b->setSingleStep(0.125);
    b->setValue(thousandths / 1000.0);
    return b;
  };
  QDoubleSpinBox* left = spin(s.MarginLeft);
  QDoubleSpinBox* top = spin(s.MarginTop);
  QDoubleSpinBox* right = spin(s.MarginRight);
  QDoubleSpinBox* bottom = spin(s.MarginBottom);
  form->addWidget(new QLabel(S(62025)), 0, 0);
  form->addWidget(left, 0, 1);
  form->addWidget(new QLabel(S(62026)), 0, 2);
  form->addWidget(top, 0, 3);
  form->addWidget(new QLabel(S(62027)), 1, 0);
  form->addWidget(right, 1, 1);
  form->addWidget(new QLabel(S(62028)), 1, 2);
  form->addWidget(bottom, 1, 3);
  layout->addWidget(margins);
  // The orientation is the printer's; it is shown, not chosen here.
  auto* orient = new QGroupBox(S(62029), &dlg);
  auto* ol = new QHBoxLayout(orient);
  auto* portrait = new QRadioButton(S(62030), orient);
  portrait->setChecked(true);
  ol->addWidget(portrait);
  ol->addWidget(new QRadioButton(S(62031), orient));
  orient->setEnabled(false);
  layout->addWidget(orient);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  layout->addWidget(buttons);
  if (RunModal(dlg) != QDialog::Accepted) return false;
  auto thousandths = [](const QDoubleSpinBox* b) { return static_cast<uint32_t>(b->value() * 1000.0 + 0.5); };
  s.MarginLeft = thousandths(left);
  s.MarginTop = thousandths(top);
  s.MarginRight = thousandths(right);
  s.MarginBottom = thousandths(bottom);
  return true;
}

}  // namespace nv
