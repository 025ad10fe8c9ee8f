/*
 * Tests the message dialog by showing it modally and inspecting it through testing::WhenModal,
 * whose callback receives the dialog widget. Capture records the caption, label, MemoLines and
 * which optional widgets exist, sets the copy box and clicks OK. It then reads the clipboard once
 * the modal call has returned. Presetting the clipboard to "before" lets a test tell that nothing
 * was copied. Other tests build dialogs directly to check the layout numbers and the Details
 * toggle. The last test checks that an exception thrown under RunGuarded reaches the dialog once
 * the hook is installed.
 */
#include "site/TqeltDialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "platform/GuardedEvent.h"
#include "site/EqeltException.h"
#include "site/QtTesting.h"

namespace qel {
namespace {

using Lines = std::vector<std::string>;

// A snapshot taken while the dialog is up, because the dialog is gone once the modal call returns.
struct Seen {
  std::string caption, label;
  Lines memo;
  bool hasMemo = false, hasDetails = false;
  QString clipboard;
};

// Shows `show` modally, and while it is up records the dialog, optionally
// ticks the copy box, and presses OK.
Seen Capture(const std::function<void()>& show, bool tickCopy) {
  testing::EnsureApplication();
  QGuiApplication::clipboard()->setText("before");
  Seen seen;
  testing::WhenModal([&](QWidget* w) {
    auto* d = dynamic_cast<TqeltDialog*>(w);
    ASSERT_NE(d, nullptr);
    seen.caption = w->windowTitle().toStdString();
    seen.label = d->Label->text().toStdString();
    seen.memo = d->MemoLines;
    seen.hasMemo = d->Memo != nullptr;
    seen.hasDetails = d->btnCancel != nullptr;
    d->CopyCheck->setChecked(tickCopy);
    // Clicking OK runs the copy and then accept, which ends exec so that `show` returns.
    d->btnOK->click();
  });
  show();
  // Read only after `show` returns, when any copy has happened.
  seen.clipboard = QGuiApplication::clipboard()->text();
  return seen;
}

TEST(TqeltDialogTest, SqlExceptionShowsMessageAndSqlInTheMemoAndCopiesIt) {
  testing::EnsureApplication();
  QWidget main;
  main.setWindowTitle("Vellumark Extract Builder ");
  main.show();
  // Makes this window the active one, so the dialog's FORM line carries its title exactly,
  // trailing space included.
  QApplication::setActiveWindow(&main);
  const Seen seen = Capture(
      [] { ShowExceptionDialog(EqeltSQLException("Query failed", "SELECT *\r\nFROM x"), ""); },
      true);
  EXPECT_EQ(seen.caption, "Information");
  EXPECT_EQ(seen.label, "Query failed");
  // The final "" comes from the detail text ending with an empty line, which SplitLines keeps, as
  // the next test shows for plain errors.
  const Lines expected{
      "FORM:Vellumark Extract Builder ", "", "MESSAGE:", "Query failed", "", "DETAIL:",
      "ERROR CLASS: EqeltSQLException",  "", "SELECT *", "FROM x",       ""};
  EXPECT_EQ(seen.memo, expected);
  std::string copied;
  // The expected clipboard text ends every line with CR LF, including the last empty one.
  for (const auto& line : expected) copied += line + "\r\n";
  EXPECT_EQ(seen.clipboard.toStdString(), copied);
}

TEST(TqeltDialogTest, PlainErrorGetsItsClassAndAnEmptyLineAsDetail) {
  // Detail format: the class line, then the extra detail as its own line, even when empty, each
  // ended by CR LF.
  EXPECT_EQ(ExceptionDetailText(plat::Exception("x"), ""), "ERROR CLASS: Exception\r\n\r\n");
  EXPECT_EQ(ExceptionDetailText(std::runtime_error("x"), "extra"),
            "ERROR CLASS: std::runtime_error\r\nextra\r\n");
  // The cause of the program's own errors is a line of its own.
  plat::Exception withCause("x");
  // A cause goes on its own line between the class line and the extra detail.
  withCause.SetCause("Registry file /p/system.reg: No such file or directory");
  EXPECT_EQ(
      ExceptionDetailText(withCause, ""),
      "ERROR CLASS: Exception\r\nRegistry file /p/system.reg: No such file or directory\r\n\r\n");
  // With a plain-text label, '&' is not turned into a keyboard accelerator.
  const Seen seen = Capture([] { ShowExceptionDialog(plat::Exception("A & B"), ""); }, false);
  EXPECT_EQ(seen.label, "A & B");  // the ampersand stays a character
  EXPECT_TRUE(seen.hasMemo);
  EXPECT_TRUE(seen.hasDetails);
  EXPECT_EQ(Lines(seen.memo.end() - 3, seen.memo.end()),
            (Lines{"DETAIL:", "ERROR CLASS: Exception", ""}));
  EXPECT_EQ(seen.clipboard, "before");  // box not ticked
}

// The box is ticked, but CopyToClipboard returns early without a memo, so "before" stays.
TEST(TqeltDialogTest, WithoutDetailThereIsNoMemoAndNothingIsCopied) {
  const Seen seen = Capture([] { ShowMessageDialog("Just so you know", ""); }, true);
  EXPECT_FALSE(seen.hasMemo);
  EXPECT_FALSE(seen.hasDetails);
  EXPECT_EQ(seen.clipboard, "before");
}

TEST(TqeltDialogTest, GeometryFollowsTheWrappedMessageAndDetailsToggles) {
  testing::EnsureApplication();
  const std::string longMessage(400, 'w');
  // One short message, and one of two 400-character words that cannot be wrapped inside a word, to
  // check the label never exceeds 329 pixels.
  for (const std::string& message : {std::string("Short"), longMessage + " " + longMessage}) {
    auto d = BuildMessageDialog("Caption", message, "detail");
    ASSERT_NE(d, nullptr);
    const QLabel* label = d->Label;
    EXPECT_EQ(label->pos(), QPoint(8, 8));
    EXPECT_LE(label->width(), 329);
    // OK's top is the label's top of 8, plus its height, plus 15.
    const int okTop = 8 + label->height() + 15;
    EXPECT_EQ(d->btnOK->geometry(), QRect(345 / 2 - 37, okTop, 75, 25));
    EXPECT_EQ(d->CopyCheck->pos(), QPoint(8, okTop + 5));
    EXPECT_EQ(d->Memo->geometry(), QRect(8, okTop + 40, 329, 145));
    EXPECT_EQ(d->btnCancel->geometry(), QRect(8 + 329 - 75, okTop, 75, 25));
    // 38 is OK's 25-pixel height plus the 13-pixel margin below it.
    EXPECT_EQ(d->CollapsedHeight, okTop + 38);
    EXPECT_EQ(d->ExpandedHeight, okTop + 40 + 145 + 13);
    EXPECT_EQ(d->size(), QSize(345, d->CollapsedHeight));
    EXPECT_EQ(d->windowTitle(), "Caption");

    // The dialog must be shown, because isVisible is false for any child of a hidden window.
    d->show();
    EXPECT_FALSE(d->Memo->isVisible());
    d->btnCancel->click();
    EXPECT_TRUE(d->Memo->isVisible());
    EXPECT_EQ(d->btnCancel->text(), "<<&Details");
    EXPECT_EQ(d->height(), d->ExpandedHeight);
    d->btnCancel->click();
    EXPECT_FALSE(d->Memo->isVisible());
    EXPECT_EQ(d->btnCancel->text(), "&Details>>");
    EXPECT_EQ(d->height(), d->CollapsedHeight);
    d->close();
  }
  auto tall = BuildMessageDialog("c", "line one\nline two\nline three", "");
  auto flat = BuildMessageDialog("c", "line one", "");
  EXPECT_GT(tall->Label->height(), flat->Label->height());
  // OK moves down by exactly the label's extra height.
  EXPECT_EQ(tall->btnOK->y() - flat->btnOK->y(), tall->Label->height() - flat->Label->height());
}

TEST(TqeltDialogTest, ErrorHookShowsEveryGuardedFailureInTheDialog) {
  InstallExceptionDialogHook();
  const Seen seen = Capture(
      [] { plat::RunGuarded([] { throw EqeltDetailException("Bad row", "row 7"); }); }, false);
  // Clearing the hook keeps later tests from showing a dialog on guarded failures.
  plat::SetErrorHook(nullptr);
  EXPECT_EQ(seen.label, "Bad row");
  EXPECT_EQ(Lines(seen.memo.end() - 4, seen.memo.end()),
            (Lines{"ERROR CLASS: EqeltDetailException", "", "row 7", ""}));
}

}  // namespace
}  // namespace qel
