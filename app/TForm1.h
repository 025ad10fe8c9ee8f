#pragma once

#include <QMainWindow>
#include <functional>
#include <string>

#include "app/TExtractTables.h"
#include "app/TExtractWriter.h"

class QAction;
class QCheckBox;
class QMenu;
class QProgressBar;
class QPushButton;

namespace qel {

// The program's only window: Start writes the import profile and the
// extract; a user with saved search results may extract only those. Every
// handler runs guarded, so its errors go to the exception dialog.
class TForm1 : public QMainWindow, private TExtractHost {
 public:
  TForm1(TExtractTables tables, std::string userFolderName, QWidget* parent = nullptr);
  ~TForm1() override;

  QProgressBar* GBar = nullptr;
  QPushButton* Start1 = nullptr;
  QPushButton* Close1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* Exit1 = nullptr;
  QAction* About1 = nullptr;

  TExtractTables& Tables() { return tables_; }
  bool Running() const { return running_; }
  // Called to end the application (after the tables are closed); quits the
  // application's event loop unless replaced.
  std::function<void()> OnTerminate;

  void FormShow();
  void Start1Click();
  void Close1Click();
  void Exit1Click();
  void About1Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetProgress(int position) override;
  bool StopRequested() const override { return stopRequested_; }

  TExtractTables tables_;
  std::string userFolderName_;
  bool shown_ = false;
  bool running_ = false;
  bool stopRequested_ = false;
  bool terminated_ = false;
};

}  // namespace qel
