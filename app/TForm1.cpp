#include "app/TForm1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLayout>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "platform/DrivePath.h"
#include "platform/GuardedEvent.h"
#include "platform/MessageBox.h"
#include "platform/Screen.h"

namespace qel {
namespace {

constexpr int kClientWidth = 344;
constexpr int kClientHeight = 64;

}  // namespace

TForm1::TForm1(TExtractTables tables, std::string userFolderName, QWidget* parent)
    : QMainWindow(parent), tables_(std::move(tables)), userFolderName_(std::move(userFolderName)) {
  OnTerminate = [] { QCoreApplication::quit(); };
  setWindowTitle("Vellumark Extract Builder ");
  // Fixed single border with the system menu and close box only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  QFont font("Tahoma");
  font.setPointSize(8);
  font.setStyleHint(QFont::SansSerif);  // the closest sans font where Tahoma is missing
  setFont(font);

  File1 = menuBar()->addMenu("&File");
  Exit1 = File1->addAction("E&xit");
  About1 = menuBar()->addAction("&About");

  auto* client = new QWidget(this);
  client->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(client);

  // Made in tab order: the focus chain follows the order of creation.
  Start1 = new QPushButton("Start", client);
  Start1->setGeometry(268, 1, 75, 25);
  Close1 = new QPushButton("Close", client);
  Close1->setGeometry(268, 25, 75, 25);
  CheckBox1 = new QCheckBox("Use Search Results", client);
  CheckBox1->setGeometry(8, 36, 141, CheckBox1->sizeHint().height());
  CheckBox1->setVisible(false);
  GBar = new QProgressBar(client);
  GBar->setRange(0, 100);
  GBar->setValue(0);
  GBar->setTextVisible(false);
  GBar->setGeometry(8, 9, 257, GBar->sizeHint().height());
  GBar->setFocusPolicy(Qt::TabFocus);

  connect(Start1, &QPushButton::clicked, this, [this] { Start1Click(); });
  connect(Close1, &QPushButton::clicked, this, [this] { Close1Click(); });
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
  connect(About1, &QAction::triggered, this, [this] { About1Click(); });

  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

TForm1::~TForm1() {
  try {
    tables_.CloseAll();
  } catch (...) {
  }
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  if (QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    const QSize frame = frameGeometry().size();
    move(area.x() + (area.width() - frame.width()) / 2,
         area.y() + (area.height() - frame.height()) / 2);
  }
  plat::RunGuarded([this] { FormShow(); });
}

void TForm1::FormShow() {
  if (plat::FileExists(SearchResultsFile(userFolderName_))) CheckBox1->setVisible(true);
}

void TForm1::Start1Click() {
  if (running_) return;
  plat::RunGuarded([this] {
    if (CheckBox1->isChecked()) {
      tables_.UseSearchResults(SearchResultsFolder(userFolderName_));
    } else {
      tables_.UsePeopleTable();
    }
    if (plat::MessageBox(
            "This can take from a few minutes to an hour, if you have a lot of records! "
            "Are you sure you want to continue?",
            plat::TMsgIcon::Confirmation, plat::TMsgButtons::OKCancel) != plat::TModalResult::OK) {
      return;
    }
    // A second Start or a change of source while the writers let messages
    // run would start a nested run on the same tables.
    running_ = true;
    stopRequested_ = false;
    Start1->setEnabled(false);
    CheckBox1->setEnabled(false);
    struct TEndRun {
      TForm1* form;
      ~TEndRun() {
        form->running_ = false;
        form->Start1->setEnabled(true);
        form->CheckBox1->setEnabled(true);
      }
    } endRun{this};
    plat::Screen().SetCursor(plat::TCursor::HourGlass);
    plat::Screen().ProcessMessages();
    WriteProfileAndExtract(tables_, *this);
    plat::Screen().SetCursor(plat::TCursor::Default);
    plat::Screen().ProcessMessages();
  });
  // Close, Exit or the close box during the run asked to stop and close.
  if (stopRequested_) {
    stopRequested_ = false;
    close();
  }
}

// Close and Exit close the tables and end the application, through the
// window's close event, as the close box does.
void TForm1::Close1Click() { close(); }

void TForm1::Exit1Click() { close(); }

void TForm1::About1Click() {
  plat::RunGuarded([] {
    plat::MessageBox(
        "VER 2.08   This Utility will create a extract file named  QELTOVMK.DAT, that can be "
        "imported to the Vellumark for Windows.  If a search file is available for the "
        "logged-in user, the option to create the extract file from the search file will be "
        "given.",
        plat::TMsgIcon::Information);
  });
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (terminated_) {
    QMainWindow::closeEvent(event);
    return;
  }
  event->ignore();
  if (running_) {
    // The run stops after its current line, closes its tables and file, and
    // Start1Click then closes the window.
    stopRequested_ = true;
    return;
  }
  bool closed = false;
  plat::RunGuarded([&] {
    tables_.CloseAll();
    closed = true;
  });
  if (!closed) return;
  terminated_ = true;
  event->accept();
  if (OnTerminate) OnTerminate();
}

void TForm1::SetProgress(int position) { GBar->setValue(position); }

}  // namespace qel
