#pragma once

#include <QDialog>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qel {

// The common message dialog: a message, an OK button, a "Copy to Clipboard"
// check box and, when there is a detail text, a memo folded away under a
// Details button. Built in code by BuildMessageDialog; texts are ANSI.
class TqeltDialog : public QDialog {
 public:
  explicit TqeltDialog(QWidget* parent = nullptr);

  QWidget* Control = nullptr;  // gets the focus when shown, if set
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;  // the Details button; null without detail
  QLabel* Label = nullptr;
  QCheckBox* CopyCheck = nullptr;
  QPlainTextEdit* Memo = nullptr;  // null without detail
  int CollapsedHeight = 0;
  int ExpandedHeight = 0;
  std::vector<std::string> MemoLines;  // the memo's lines as ANSI text

  // Details button: unfold or fold the memo.
  void ToggleDetails();
  // OK button, before closing: with the box ticked, the memo's text, each
  // line ended by CR LF, goes to the clipboard.
  void CopyToClipboard();

 protected:
  void showEvent(QShowEvent* event) override;
};

// A new dialog, not yet shown; null when building it failed.
std::unique_ptr<TqeltDialog> BuildMessageDialog(const std::string& caption,
                                                const std::string& message,
                                                const std::string& detail);
// Shows a dialog captioned "Information" modally.
void ShowMessageDialog(const std::string& message, const std::string& detail);
// Shows `e`'s message with its class (and detail) as the detail text.
void ShowExceptionDialog(const std::exception& e, const std::string& extraDetail);
// Makes the exception dialog the application's error hook.
void InstallExceptionDialogHook();

}  // namespace qel
