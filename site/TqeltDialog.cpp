/*
 * Builds and shows a fixed-size message dialog laid out in code. BuildMessageDialog places a
 * wrapped label, a centred OK button and a copy check box. When a detail text is given, it also
 * adds a hidden memo and a Details button, and stores the memo's lines in MemoLines and both
 * window heights on the dialog. The button slots call ToggleDetails and CopyToClipboard inside
 * plat::RunGuarded. ShowMessageDialog runs the built dialog modally, ShowExceptionDialog feeds it
 * an exception's text and ExceptionDetailText, and InstallExceptionDialogHook makes that the error
 * hook.
 */
#include "site/TqeltDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "platform/GuardedEvent.h"
#include "site/EqeltException.h"
#include "site/QtAnsi.h"

namespace qel {
namespace {

constexpr int kClientWidth = 345;
constexpr int kLabelLeft = 8;
constexpr int kLabelTop = 8;
// The label and memo may be at most 345 - 16 = 329 pixels wide, leaving 8 pixels on each side.
constexpr int kMaxLabelWidth = kClientWidth - 16;
constexpr int kMemoHeight = 145;

// Lines of a text as a string list takes them: CR LF, LF or CR end a line,
// and a line end at the very end adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  // Example: "a\r\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"}, and an empty text gives
  // no lines.
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // The LF of a CR LF pair is skipped, so the pair ends one line rather than two.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(text[i]);
    }
  }
  // After a final line end, `line` is empty and nothing is added; any text after the last line end
  // becomes a line of its own.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

TqeltDialog::TqeltDialog(QWidget* parent) : QDialog(parent) {}

// The memo's visibility is the only fold state. A hidden memo means the click unfolds it: the
// button is renamed and the fixed height grows to ExpandedHeight, and the next click does the
// reverse. Without detail there is no memo or Details button, so the early return makes this a
// no-op.
void TqeltDialog::ToggleDetails() {
  if (Memo == nullptr) return;
  const bool unfold = !Memo->isVisible();
  btnCancel->setText(unfold ? "<<&Details" : "&Details>>");
  setFixedSize(kClientWidth, unfold ? ExpandedHeight : CollapsedHeight);
  Memo->setVisible(unfold);
}

// Copies MemoLines rather than the widget's text. The copy gets CR LF line ends where the memo
// shows LF. With no detail, or the box unticked, the clipboard is left as it was.
void TqeltDialog::CopyToClipboard() {
  if (!CopyCheck->isChecked() || Memo == nullptr) return;
  std::string text;
  // {"A", "B"} becomes "A\r\nB\r\n": the last line is ended too.
  for (const auto& line : MemoLines) text += line + "\r\n";
  QGuiApplication::clipboard()->setText(ToQString(text));
}

void TqeltDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (Control != nullptr) Control->setFocus();
}

std::unique_ptr<TqeltDialog> BuildMessageDialog(const std::string& caption,
                                                const std::string& message,
                                                const std::string& detail) {
  // Any exception while building makes the result null, and ShowMessageDialog then shows nothing.
  try {
    // The memo's first line names the window that was active before the
    // dialog exists.
    QWidget* active = QApplication::activeWindow();
    // With no active window, the memo's first line is just "FORM:".
    const std::string activeCaption = active != nullptr ? FromQString(active->windowTitle()) : "";

    auto dialog = std::make_unique<TqeltDialog>();
    dialog->setWindowTitle(ToQString(caption));
    dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* label = new QLabel(dialog.get());
    label->setTextFormat(Qt::PlainText);  // '&' is a character, never an accelerator
    label->setWordWrap(true);
    label->setText(ToQString(message));
    // The message is measured wrapped at the greatest width in a practically unbounded height. The
    // label then becomes only as wide as its widest line, while its height comes from
    // heightForWidth at the full 329 pixels, so a longer message pushes everything below it down.
    const QRect text = label->fontMetrics().boundingRect(
        QRect(0, 0, kMaxLabelWidth, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, label->text());
    label->setGeometry(kLabelLeft, kLabelTop, std::min(text.width(), kMaxLabelWidth),
                       label->heightForWidth(kMaxLabelWidth));
    dialog->Label = label;

    auto* ok = new QPushButton("&OK", dialog.get());
    ok->setDefault(true);
    // The 75-pixel button is centred on the client: 345 / 2 - 37 = 135 is its left edge. Its top
    // is 15 pixels below the label's bottom.
    ok->setGeometry(kClientWidth / 2 - 37, label->y() + label->height() + 15, 75, 25);
    TqeltDialog* d = dialog.get();
    // The dialog is the connection's context, so the connection goes away with it. The copy runs
    // before accept, so the box's state is read while the dialog is still open.
    QObject::connect(ok, &QPushButton::clicked, d, [d] {
      plat::RunGuarded([d] { d->CopyToClipboard(); });
      d->accept();
    });
    dialog->btnOK = ok;

    // With label height h, OK's top is 8 + h + 15 and the collapsed height is 23 + h + 25 + 13 = h
    // + 61.
    dialog->CollapsedHeight = ok->y() + ok->height() + 13;
    // Without detail, both heights stay equal, so nothing can grow the window.
    dialog->ExpandedHeight = dialog->CollapsedHeight;

    auto* check = new QCheckBox("Copy to Clipboard", dialog.get());
    // The box sits on the OK row 5 pixels lower and is aligned with the label. Its width is its
    // text's advance plus 24 pixels.
    check->setGeometry(label->x(), ok->y() + 5,
                       check->fontMetrics().horizontalAdvance(check->text()) + 24,
                       check->sizeHint().height());
    dialog->CopyCheck = check;

    if (!detail.empty()) {
      auto* memo = new QPlainTextEdit(dialog.get());
      // The memo's top is 15 pixels below OK, which is 40 below OK's top.
      memo->setGeometry(label->x(), ok->y() + ok->height() + 15, kMaxLabelWidth, kMemoHeight);
      memo->setLineWrapMode(QPlainTextEdit::NoWrap);
      memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      memo->setVisible(false);
      auto& lines = dialog->MemoLines;
      // Memo layout: the FORM line, a blank line, "MESSAGE:" and the message lines, a blank line,
      // "DETAIL:" and the detail lines.
      lines.push_back("FORM:" + activeCaption);
      lines.push_back("");
      lines.push_back("MESSAGE:");
      for (auto& line : SplitLines(message)) lines.push_back(line);
      lines.push_back("");
      lines.push_back("DETAIL:");
      for (auto& line : SplitLines(detail)) lines.push_back(line);
      std::string shown;
      // The lines are joined with LF, with no trailing line end, for display only.
      for (const auto& line : lines) shown += (shown.empty() ? "" : "\n") + line;
      memo->setPlainText(ToQString(shown));
      dialog->Memo = memo;
      // ExpandedHeight is OK's top + 40 + 145 + 13, the memo's bottom plus the same 13-pixel
      // margin as below OK.
      dialog->ExpandedHeight = memo->y() + memo->height() + 13;

      auto* details = new QPushButton("&Details>>", dialog.get());
      // The button's right edge lines up with the memo's: 8 + 329 - 75 = 262.
      details->setGeometry(memo->x() + memo->width() - 75, ok->y(), 75, 25);
      QObject::connect(details, &QPushButton::clicked, d,
                       [d] { plat::RunGuarded([d] { d->ToggleDetails(); }); });
      dialog->btnCancel = details;
    }

    // Every dialog starts folded at its collapsed height.
    dialog->setFixedSize(kClientWidth, dialog->CollapsedHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      // The dialog is centred on the primary screen's available area using the collapsed height.
      // Without a primary screen, the position is left to Qt.
      dialog->move(area.x() + (area.width() - kClientWidth) / 2,
                   area.y() + (area.height() - dialog->CollapsedHeight) / 2);
    }
    return dialog;
  } catch (...) {
    return nullptr;
  }
}

void ShowMessageDialog(const std::string& message, const std::string& detail) {
  // exec blocks until OK or close, and the unique_ptr deletes the dialog afterwards.
  if (auto dialog = BuildMessageDialog("Information", message, detail)) dialog->exec();
}

void ShowExceptionDialog(const std::exception& e, const std::string& extraDetail) {
  ShowMessageDialog(e.what(), ExceptionDetailText(e, extraDetail));
}

void InstallExceptionDialogHook() {
  // Errors reaching the hook get no extra detail beyond what ExceptionDetailText builds.
  plat::SetErrorHook([](const std::exception& e) { ShowExceptionDialog(e, ""); });
}

}  // namespace qel
