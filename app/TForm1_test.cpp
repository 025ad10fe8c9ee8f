/*
 * Drives the window against a scratch site holding two people in family 1 and empty address and
 * phone tables. The fixture points plat::Screen() at a TestScreen and answers message boxes from a
 * script. Each test makes a form through MakeForm, fires Start, Close, Exit, About or the close
 * box, and checks the extract, the profile, the boxes shown, the cursor and the tables. MakeForm
 * swaps OnTerminate for a counter, so a close counts instead of quitting the test's event loop.
 */
#include "app/TForm1.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/ExtractModel.h"
#include "app/TestSite.h"
#include "platform/GuardedEvent.h"
#include "site/QtTesting.h"
#include "site/TQtScreen.h"
#include "site/TqeltDialog.h"

namespace qel {
namespace {

using testing::Rows;

// Must match Start1Click's confirmation text exactly, since tests compare the shown boxes to it.
const char kQuestion[] =
    "This can take from a few minutes to an hour, if you have a lot of records! Are you sure you "
    "want to continue?";

// The Qt screen, with a hook into its message pumping to act "during" a run.
class TestScreen : public TQtScreen {
 public:
  // Start1Click pumps messages right after setting the hourglass and before writing, so the hook
  // first fires with the run already marked as running.
  void ProcessMessages() override {
    TQtScreen::ProcessMessages();
    if (duringRun) {
      // Cleared before it is called, so the hook runs once per setting and a message pump inside
      // `act` does not run it again.
      auto act = std::move(duringRun);
      duringRun = nullptr;
      act();
    }
  }
  std::function<void()> duringRun;
};

class Form1Test : public ::testing::Test {
 protected:
  // The application must exist before any widget is made, and the screen must be set before a form
  // uses plat::Screen().
  Form1Test() {
    testing::EnsureApplication();
    plat::SetScreen(&screen_);
    InstallExceptionDialogHook();
    site_.Write("drive_c/.keep", "");
    site_.Individuals({Person("1", "1", "Al"), Person("1", "2", "Bea")});
    site_.Addresses({});
    site_.Phones({});
  }
  // Unhooks the screen and error hook, since `screen_` dies with this fixture and later tests must
  // not reach it.
  ~Form1Test() override {
    plat::SetScreen(nullptr);
    plat::SetErrorHook(nullptr);
  }
  static std::map<std::string, std::string> Person(const std::string& family,
                                                   const std::string& number,
                                                   const std::string& first) {
    return {{"Family_Number", family}, {"Individual_Number", number}, {"First_Name", first}};
  }
  // show() runs showEvent and so FormShow, which is what makes the check box visible when search
  // results exist.
  std::unique_ptr<TForm1> MakeForm(const std::string& user = "ANNE") {
    auto form = std::make_unique<TForm1>(TExtractTables::Make(), user);
    form->OnTerminate = [this] { ++terminated_; };
    form->show();
    return form;
  }
  // Expects every line to end in "\r\n"; after the last one `start` equals the text size and the
  // loop stops. Each name is read from column 9 up to the next space, so the two-person site gives
  // "Al;Bea;".
  std::string ExtractNames() {
    std::string names;
    const std::string text = site_.Extract();
    for (std::size_t start = 0; start < text.size(); start = text.find("\r\n", start) + 2) {
      names += text.substr(start + 9, text.find(' ', start + 9) - start - 9) + ";";
    }
    return names;
  }

  testing::TTestSite site_;
  // Records each box's text and icon, and answers the confirmations from `answers`.
  testing::TScriptedBoxes boxes_;
  TestScreen screen_;
  // Counts OnTerminate calls; it is not reset between forms made in one test.
  int terminated_ = 0;
};

// The checks mirror the constructor: a fixed 344 by 64 client area, no minimise or maximise
// button, and a focus chain in creation order. The centre is allowed one pixel because the
// centring divides by two in integers.
TEST_F(Form1Test, WindowHasItsGeometryCaptionsMenuAndTabOrder) {
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), "Vellumark Extract Builder ");
  EXPECT_EQ(form->centralWidget()->size(), QSize(344, 64));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());  // fixed border
  EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(form->windowFlags() & Qt::WindowSystemMenuHint);

  EXPECT_EQ(form->GBar->geometry(), QRect(8, 9, 257, form->GBar->height()));
  EXPECT_EQ(form->GBar->minimum(), 0);
  EXPECT_EQ(form->GBar->maximum(), 100);
  EXPECT_EQ(form->Start1->geometry(), QRect(268, 1, 75, 25));
  EXPECT_EQ(form->Close1->geometry(), QRect(268, 25, 75, 25));
  EXPECT_EQ(form->CheckBox1->geometry(), QRect(8, 36, 141, form->CheckBox1->height()));
  EXPECT_EQ(form->Start1->text(), "Start");
  EXPECT_EQ(form->Close1->text(), "Close");
  EXPECT_EQ(form->CheckBox1->text(), "Use Search Results");

  const auto top = form->menuBar()->actions();
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->text(), "&File");
  EXPECT_EQ(top[1], form->About1);
  EXPECT_EQ(form->About1->text(), "&About");
  ASSERT_EQ(form->File1->actions().size(), 1);
  EXPECT_EQ(form->File1->actions()[0]->text(), "E&xit");

  EXPECT_EQ(form->Start1->nextInFocusChain(), form->Close1);
  EXPECT_EQ(form->Close1->nextInFocusChain(), form->CheckBox1);
  EXPECT_EQ(form->CheckBox1->nextInFocusChain(), form->GBar);
  EXPECT_EQ(form->font().pointSize(), 8);

  const QRect area = form->screen()->availableGeometry();
  EXPECT_NEAR(form->frameGeometry().center().x(), area.center().x(), 1);
  EXPECT_NEAR(form->frameGeometry().center().y(), area.center().y(), 1);
}

TEST_F(Form1Test, CheckBoxShowsOnlyWhenTheUsersSearchResultsExist) {
  EXPECT_FALSE(MakeForm()->CheckBox1->isVisible());
  // Results saved under "anne" are found for the user "ANNE", while "BOB" and the people data set
  // folder have none until a file is written there.
  site_.SearchResults("anne", {Person("1", "2", "Bea")}, "ZKGESORT");
  EXPECT_TRUE(MakeForm()->CheckBox1->isVisible());
  EXPECT_FALSE(MakeForm("BOB")->CheckBox1->isVisible());
  // An empty folder name looks in the people data set folder itself.
  EXPECT_FALSE(MakeForm("")->CheckBox1->isVisible());
  site_.Write("drive_c/winqel/QELDATA/zkgesort.qeldat", "");
  EXPECT_TRUE(MakeForm("")->CheckBox1->isVisible());
}

// The first Start is cancelled, so neither the profile nor the extract exists. With no scripted
// answer left, the next Start goes ahead. The source is chosen at each Start, so unchecking the
// box brings back the whole people table.
TEST_F(Form1Test, StartAsksThenWritesFromThePeopleTableOrTheSearchResults) {
  site_.SearchResults("ANNE", {Person("1", "2", "Bea")});
  auto form = MakeForm();
  boxes_.answers = {plat::TModalResult::Cancel};
  form->Start1Click();
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{kQuestion});
  EXPECT_EQ(boxes_.icons, std::vector<plat::TMsgIcon>{plat::TMsgIcon::Confirmation});
  EXPECT_FALSE(std::filesystem::exists(site_ / "drive_c/QEL.PRO"));
  EXPECT_FALSE(std::filesystem::exists(site_ / "drive_c/QELTOVMK.DAT"));

  form->Start1Click();
  EXPECT_EQ(ExtractNames(), "Al;Bea;");
  EXPECT_TRUE(std::filesystem::exists(site_ / "drive_c/QEL.PRO"));
  EXPECT_EQ(boxes_.shown.back(), "Process Complete!");
  // After a finished run the bar is back at 0, the cursor is restored and Start is enabled again.
  EXPECT_EQ(form->GBar->value(), 0);
  EXPECT_EQ(screen_.Cursor(), plat::TCursor::Default);
  EXPECT_TRUE(form->Start1->isEnabled());

  form->CheckBox1->setChecked(true);
  form->Start1Click();
  EXPECT_EQ(ExtractNames(), "Bea;");
  form->CheckBox1->setChecked(false);
  form->Start1Click();
  EXPECT_EQ(ExtractNames(), "Al;Bea;");
}

TEST_F(Form1Test, AboutShowsItsText) {
  MakeForm()->About1->trigger();
  EXPECT_EQ(boxes_.shown,
            std::vector<std::string>{
                "VER 2.08   This Utility will create a extract file named  QELTOVMK.DAT, that can "
                "be imported "
                "to the Vellumark for Windows.  If a search file is available for the logged-in "
                "user, the "
                "option to create the extract file from the search file will be given."});
  EXPECT_EQ(boxes_.icons, std::vector<plat::TMsgIcon>{plat::TMsgIcon::Information});
}

// Ways 0, 1 and 2 are the Close button, the Exit item and the close box. Each closes every table,
// including the phone table that was never opened, hides the window and terminates once. Since the
// counter carries over, the count expected is way + 1.
TEST_F(Form1Test, CloseExitAndTheCloseBoxCloseTheTablesAndTerminate) {
  for (int way = 0; way < 3; ++way) {
    auto form = MakeForm();
    form->Tables().AddrTable->Open();
    form->Tables().INDVTable->Open();
    if (way == 0) form->Close1->click();
    if (way == 1) form->Exit1->trigger();
    if (way == 2) form->close();
    EXPECT_EQ(terminated_, way + 1);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Tables().INDVTable->Active());
    EXPECT_FALSE(form->Tables().AddrTable->Active());
    EXPECT_FALSE(form->Tables().PHNETable->Active());
  }
}

// Clicking Close mid-run only asks the run to stop, so nothing terminates until Start1Click
// returns and closes the window. The stopped run leaves the earlier extract as it was and never
// shows "Process Complete!".
TEST_F(Form1Test, CloseDuringARunStopsItAfterTheLineAndThenCloses) {
  site_.Write("drive_c/QELTOVMK.DAT", "earlier\r\n");
  auto form = MakeForm();
  bool startEnabledDuringRun = true;
  screen_.duringRun = [&] {
    if (!form->Running()) return;
    startEnabledDuringRun = form->Start1->isEnabled() || form->CheckBox1->isEnabled();
    form->Close1->click();
    EXPECT_EQ(terminated_, 0);  // not while the run is on
  };
  form->Start1Click();
  EXPECT_FALSE(startEnabledDuringRun);
  EXPECT_EQ(terminated_, 1);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(site_.Extract(), "earlier\r\n");
  EXPECT_FALSE(form->Tables().AddrTable->Active());
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{kQuestion});
}

TEST_F(Form1Test, TheWindowsExtractOfARandomSiteIsWhatItsRowsCallFor) {
  // 150 people from seed 7; the search results hold the 30 people at indexes 10 through 39.
  const auto model = testing::TModelSite::Random(150, 7);
  model.WriteTo(site_);
  std::vector<testing::TModelPerson> search(model.people.begin() + 10, model.people.begin() + 40);
  site_.SearchResults("ANNE", testing::TModelSite::PeopleRows(search));
  auto form = MakeForm();
  form->Start1Click();
  EXPECT_EQ(site_.Extract(), model.Extract(model.people));
  form->CheckBox1->setChecked(true);
  form->Start1Click();
  EXPECT_EQ(site_.Extract(), model.Extract(search));
}

// The window's own event loop runs while the extract runs: a timer started
// before Start ticks during the run, sees the progress bar move, and its
// click on Close stops the run after the current line. VMK_WINDOW_RUN_INDIVIDUALS
// sets the size of the site (3,000 by default; 200,000 makes a site of the
// size the window must stay alive on).
TEST_F(Form1Test, TheWindowHandlesItsEventsWhileARunGoesOn) {
  const char* size = std::getenv("VMK_WINDOW_RUN_INDIVIDUALS");
  // Values under 100 become 100, so a run always has enough lines for the bar to pass through
  // several steps.
  const int individuals = size != nullptr ? std::max(100, std::atoi(size)) : 3000;
  Rows people;
  for (int i = 0; i < individuals; ++i) {
    // Families of 50 members each, numbered from 100000; 3,000 individuals make 60 families.
    people.push_back(Person(std::to_string(100000 + i / 50), std::to_string(i % 50), "P"));
  }
  site_.Individuals(people);
  site_.Write("drive_c/QELTOVMK.DAT", "earlier\r\n");
  auto form = MakeForm();
  std::vector<int> seen;
  QTimer timer;
  // An interval of 0 ticks whenever the run pumps messages, so each sample is a progress value
  // seen mid-run.
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!form->Running()) return;
    seen.push_back(form->GBar->value());
    if (form->GBar->value() >= 50) form->Close1->click();
  });
  timer.start();
  form->Start1Click();
  timer.stop();
  ASSERT_FALSE(seen.empty());
  EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 50; }), 0);
  EXPECT_GE(seen.back(), 50);
  // The bar never reaches 100, because the run stopped after the line that first showed at least
  // 50.
  EXPECT_LT(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(terminated_, 1);
  EXPECT_EQ(site_.Extract(), "earlier\r\n");
}

TEST_F(Form1Test, AFailedStartShowsTheErrorDialogAndRestoresTheCursor) {
  // Without the address table file the run fails, and the engine's message reaches the exception
  // dialog.
  std::filesystem::remove(site_.Data("ZKPEADDR.qeldat"));
  auto form = MakeForm();
  std::string label, caption;
  testing::WhenModal([&](QWidget* w) {
    auto* dialog = dynamic_cast<TqeltDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    caption = dialog->windowTitle().toStdString();
    label = dialog->Label->text().toStdString();
    dialog->btnOK->click();
  });
  form->Start1Click();
  EXPECT_EQ(caption, "Information");
  EXPECT_NE(label.find("VOREZI Engine Error # 11010 Table or backup file"), std::string::npos)
      << label;
  EXPECT_NE(label.find("ZKPEADDR.qeldat' does not exist"), std::string::npos) << label;
  // Both the screen cursor and the application's override cursor are restored after the failure,
  // and Start is enabled again.
  EXPECT_EQ(screen_.Cursor(), plat::TCursor::Default);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(form->Start1->isEnabled());
  EXPECT_FALSE(form->Tables().INDVTable->Active());
}

TEST_F(Form1Test, ATablePasswordTheSiteDoesNotHaveShowsTheEnginesRefusal) {
  // The phone table is written with a password other than the site's, so opening it fails with
  // error 10498 and the earlier extract stays.
  site_.Table(site_.Data(""),
              testing::LayoutTable(PhonesLayout(), "ZKPEPHNE", "NotTheSites#1", {}));
  site_.Write("drive_c/QELTOVMK.DAT", "earlier\r\n");
  auto form = MakeForm();
  std::string label;
  testing::WhenModal([&](QWidget* w) {
    auto* dialog = dynamic_cast<TqeltDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    label = dialog->Label->text().toStdString();
    dialog->btnOK->click();
  });
  form->Start1Click();
  EXPECT_NE(label.find("VOREZI Engine Error # 10498"), std::string::npos) << label;
  EXPECT_NE(label.find("ZKPEPHNE"), std::string::npos) << label;
  EXPECT_EQ(site_.Extract(), "earlier\r\n");
}

}  // namespace
}  // namespace qel
